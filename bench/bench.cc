// Measures kuvoproxy.exe under Wine against the floor it cannot beat, in
// paired repetitions:
//   view, direct  against  an empty program's start + the service query run
//                          through the interpreter alone;
//   direct -r     against  direct + the test service's own stop and start
//                          (the same sc commands, with an ideal wait between).
//   kuvo_bench.exe [REPETITIONS] [STOP_DELAY_MS]
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

double now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The time from starting `program` to its end, in milliseconds.
double run(const std::wstring& program, const std::wstring& arguments) {
  static HANDLE nul = [] {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
  }();
  const double start = now();
  HANDLE process = e2e::startProcess(program, L"\"" + program + L"\" " + arguments, nul, nul, nul);
  WaitForSingleObject(process, INFINITE);
  const double elapsed = now() - start;
  CloseHandle(process);
  return elapsed;
}

std::wstring systemFile(const wchar_t* name) {
  wchar_t directory[MAX_PATH];
  GetSystemDirectoryW(directory, MAX_PATH);
  return std::wstring(directory) + L"\\" + name;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  const int repetitions = argc > 1 ? _wtoi(argv[1]) : 15;
  const DWORD stopDelay = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 0;
  const std::wstring bin = e2e::binaryDirectory();
  const std::wstring tool = bin + L"\\kuvoproxy.exe";
  const std::wstring empty = bin + L"\\kuvo_bench_empty.exe";
  const std::wstring cmd = systemFile(L"cmd.exe");
  const std::wstring sc = L"\"" + systemFile(L"sc.exe") + L"\"";
  const std::wstring query = L"/c " + sc + L" query kuvoservice >nul";
  const std::wstring stop = L"/c " + sc + L" stop kuvoservice >nul";
  const std::wstring start = L"/c " + sc + L" start kuvoservice >nul";

  e2e::deleteToolKey();
  e2e::createToolKey();
  e2e::installService(stopDelay);
  e2e::startService();
  run(tool, L"direct");  // warm the file cache

  std::vector<double> emptyStart, queryAlone, view, direct, floor, restart, restartFloor, viewRatio, directRatio,
      restartOverhead;
  for (int i = 0; i < repetitions; ++i) {
    const double v = run(tool, L"view");
    const double e = run(empty, L"");
    const double q = run(cmd, query);
    const double d = run(tool, L"direct");
    const double r = run(tool, L"direct -r");
    // The service's own stop and start: the same commands, the wait done
    // by polling as fast as the service manager answers.
    const double t0 = now();
    run(cmd, stop);
    while (e2e::serviceState() != SERVICE_STOPPED) Sleep(1);
    run(cmd, start);
    const double ownRestart = now() - t0;
    if (e2e::serviceState() != SERVICE_RUNNING) {
      (void)fprintf(stderr, "the service is not running after repetition %d\n", i);
      return 1;
    }
    const double f = e + q;
    emptyStart.push_back(e);
    queryAlone.push_back(q);
    view.push_back(v);
    direct.push_back(d);
    floor.push_back(f);
    restart.push_back(r);
    restartFloor.push_back(ownRestart);
    viewRatio.push_back(v / f);
    directRatio.push_back(d / f);
    restartOverhead.push_back(r - d - ownRestart);
  }
  // The service stays registered and running for the memory measurement that follows.

  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  GetFileAttributesExW(tool.c_str(), GetFileExInfoStandard, &attributes);
  printf("repetitions: %d (medians; service stop delay %lu ms)\n", repetitions, stopDelay);
  printf("floor: empty program %.1f ms + query through cmd %.1f ms = %.1f ms\n",
         median(emptyStart), median(queryAlone), median(floor));
  printf("kuvoproxy view:   %.1f ms  ratio to floor %.3f (goal <= 1.10)\n", median(view),
         median(viewRatio));
  printf("kuvoproxy direct: %.1f ms  ratio to floor %.3f (goal <= 1.10)\n", median(direct),
         median(directRatio));
  printf("service's own stop and start: %.1f ms\n", median(restartFloor));
  printf("kuvoproxy direct -r: %.1f ms  restart adds %.1f ms to that (goal <= 250)\n",
         median(restart), median(restartOverhead));
  printf("kuvoproxy.exe: %lu bytes\n", attributes.nFileSizeLow);
  return 0;
}
