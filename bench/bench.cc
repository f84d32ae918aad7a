// Measures kuvoproxy.exe under Wine against the floor it cannot beat, in
// paired repetitions, each floor a minimal program (kuvo_bench_floor.exe):
//   view         against  the same service manager check and registry reads;
//   direct       against  the same check and registry writes;
//   direct -r    against  the service's own stop, wait and start, polled
//                         every millisecond;
//   manual URL -check on a machine that holds that configuration already,
//                against the view floor (the service check and the reads);
//   manual URL -r -check and manual URL -r -ifchanged on that machine, with
//                the service running it, against the look floor (the view
//                floor and the look at the service's process: its creation
//                time against the key's last write);
//   dsc test and dsc set with that configuration as the instance on standard
//                input, on the same machine, against the floor of a resource's
//                test: the same input read, the look, the instance printed.
// Each run lasts from just before its process is created to its end as the
// kernel recorded it (its exit time), not to when this program woke up.
//   kuvo_bench.exe [REPETITIONS] [STOP_DELAY_MS] [URL PROXY [TOOL]]
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

double fileTimeMilliseconds(const FILETIME& time) {
  return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                             time.dwLowDateTime) /
         10000.0;
}

// The system time now, in milliseconds (the clock of a process's exit time).
double systemNow() {
  FILETIME time = {};
  GetSystemTimePreciseAsFileTime(&time);
  return fileTimeMilliseconds(time);
}

// From `start` (systemNow() before the process was created) to its exit time.
double elapsedUntilExit(HANDLE process, double start, double fallback) {
  FILETIME created = {};
  FILETIME exited = {};
  FILETIME kernel = {};
  FILETIME user = {};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return fallback;
  const double elapsed = fileTimeMilliseconds(exited) - start;
  return elapsed > 0 && elapsed <= fallback + 1 ? elapsed : fallback;
}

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
  const double systemStart = systemNow();
  const double start = now();
  HANDLE process = e2e::startProcess(program, L"\"" + program + L"\" " + arguments, nul, nul, nul);
  WaitForSingleObject(process, INFINITE);
  const double elapsed = elapsedUntilExit(process, systemStart, now() - start);
  CloseHandle(process);
  return elapsed;
}

// The same with standard input read from the file `input`.
double runWithInput(const std::wstring& program, const std::wstring& arguments,
                    const std::wstring& input) {
  static HANDLE nul = [] {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
  }();
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0,
                          nullptr);
  const double systemStart = systemNow();
  const double start = now();
  HANDLE process = e2e::startProcess(program, L"\"" + program + L"\" " + arguments, in, nul, nul);
  WaitForSingleObject(process, INFINITE);
  const double elapsed = elapsedUntilExit(process, systemStart, now() - start);
  CloseHandle(process);
  CloseHandle(in);
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
  std::vector<double> tool, floor, ratio;
  void add(double toolMs, double floorMs) {
    tool.push_back(toolMs);
    floor.push_back(floorMs);
    ratio.push_back(toolMs / floorMs);
  }
};

void report(const char* name, const Series& series) {
  printf("kuvoproxy %-10s %7.1f ms  floor %7.1f ms  ratio %.3f (goal <= 1.05)\n", name,
         median(series.tool), median(series.floor), median(series.ratio));
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  const int repetitions = argc > 1 ? _wtoi(argv[1]) : 15;
  const DWORD stopDelay = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 300;
  const std::wstring bin = e2e::binaryDirectory();
  // Another build's exe, to time it against the same floors.
  const std::wstring tool = argc > 5 ? std::wstring(argv[5]) : bin + L"\\kuvoproxy.exe";
  const std::wstring floor = bin + L"\\kuvo_bench_floor.exe";
  const std::wstring empty = bin + L"\\kuvo_bench_empty.exe";

  e2e::deleteToolKey();
  e2e::createToolKey();
  e2e::installService(stopDelay);
  e2e::startService();
  run(tool, L"direct");  // warm the file cache
  run(floor, L"view");

  std::vector<double> emptyStart;
  Series view, direct, restart, check, restartCheck, ifChanged, dscTest, dscSet;
  const std::wstring asked = L"manual http://proxy.example.com:8080 -bypass *.example.com";
  // The same configuration as the DSC resource's instance.
  const std::wstring instance = bin + L"\\kuvo_bench_instance.json";
  {
    HANDLE file = CreateFileW(instance.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const char json[] =
        "{\"configType\":\"manual\",\"proxyUrl\":\"http://proxy.example.com:8080\","
        "\"proxyBypass\":\"*.example.com\"}\n";
    DWORD written = 0;
    WriteFile(file, json, sizeof json - 1, &written, nullptr);
    CloseHandle(file);
  }
  for (int i = 0; i < repetitions; ++i) {
    emptyStart.push_back(run(empty, L""));
    view.add(run(tool, L"view"), run(floor, L"view"));
    direct.add(run(tool, L"direct"), run(floor, L"direct"));
    // Alternate which goes first, so that neither always meets the service
    // freshly started.
    if (i % 2 == 0) {
      const double r = run(tool, L"direct -r");
      restart.add(r, run(floor, L"restart"));
    } else {
      const double f = run(floor, L"restart");
      restart.add(run(tool, L"direct -r"), f);
    }
    // The machine now holds what the next three ask for, and the service runs
    // it (just restarted: which of a pair goes first alternates here too).
    run(tool, asked + L" -r");
    const auto paired = [&](Series& series, const std::wstring& toolArguments,
                            const wchar_t* floorArguments) {
      if (i % 2 == 0) {
        const double t = run(tool, toolArguments);
        series.add(t, run(floor, floorArguments));
      } else {
        const double f = run(floor, floorArguments);
        series.add(run(tool, toolArguments), f);
      }
    };
    paired(check, asked + L" -check", L"view");
    paired(restartCheck, asked + L" -r -check", L"look");
    paired(ifChanged, asked + L" -r -ifchanged", L"look");
    const auto pairedDsc = [&](Series& series, const std::wstring& toolArguments) {
      if (i % 2 == 0) {
        const double t = runWithInput(tool, toolArguments, instance);
        series.add(t, runWithInput(floor, L"dsc-test", instance));
      } else {
        const double f = runWithInput(floor, L"dsc-test", instance);
        series.add(runWithInput(tool, toolArguments, instance), f);
      }
    };
    pairedDsc(dscTest, L"dsc test");
    pairedDsc(dscSet, L"dsc set");
    if (e2e::serviceState() != SERVICE_RUNNING) {
      (void)fprintf(stderr, "the service is not running after repetition %d\n", i);
      return 1;
    }
  }
  // view -test through a proxy on this machine, when bench/run.sh gives one
  // (PROXY "host:port" and a target URL), against the floor's same request.
  Series reach;
  if (argc > 4) {
    const std::wstring proxy = argv[4];
    std::wstring toolArguments = L"view -test ";
    toolArguments += argv[3];
    std::wstring floorArguments = L"reach ";
    floorArguments += argv[3];
    floorArguments += L" ";
    floorArguments += proxy;
    run(tool, L"manual http://" + proxy);
    for (int i = 0; i < repetitions; ++i) {
      if (i % 2 == 0) {
        const double t = run(tool, toolArguments);
        reach.add(t, run(floor, floorArguments));
      } else {
        const double f = run(floor, floorArguments);
        reach.add(run(tool, toolArguments), f);
      }
    }
  }
  // The service stays registered and running for the memory measurement that follows.

  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  GetFileAttributesExW(tool.c_str(), GetFileExInfoStandard, &attributes);
  printf("repetitions: %d (medians; service stop delay %lu ms)\n", repetitions, stopDelay);
  printf("an empty program's start: %.1f ms\n", median(emptyStart));
  report("view", view);
  report("direct", direct);
  report("direct -r", restart);
  report("-check", check);
  report("-r -check", restartCheck);
  report("-ifchanged", ifChanged);
  report("dsc test", dscTest);
  report("dsc set", dscSet);
  if (!reach.tool.empty()) report("view -test", reach);
  printf("kuvoproxy.exe: %lu bytes\n", attributes.nFileSizeLow);
  return 0;
}
