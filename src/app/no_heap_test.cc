// Proves that whole runs of the tool allocate nothing on the heap: the C
// allocation functions (which operator new uses too) are replaced by
// counting ones, and each run must leave the count at zero. Built without
// sanitizers, whose allocators would stand in the way.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "app/run.h"
#include "fake/machine.h"

// NOLINTBEGIN: these replace the C library's own, under its names.
extern "C" {
// The C library's own entry points under their internal names. The replacements below forward to
// these, because calling malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {
// Both variables are constant-initialized, so allocations made before main already find them
// valid. The flag keeps the test's own strings, vectors and printf out of the count.
bool counting = false;
size_t allocations = 0;
// Runs before the request is forwarded, so an allocation that then fails is counted as well.
void note() {
  if (counting) ++allocations;
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
  note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  note();
  return __libc_calloc(count, size);
}
// Counts each call made while counting is on, even one that shrinks a block or leaves it in place.
void* realloc(void* pointer, size_t size) {
  note();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
  note();
  *pointer = __libc_memalign(alignment, size);
  // The error is the return value here, as POSIX defines it, where malloc reports failure by a
  // null pointer.
  return *pointer == nullptr ? ENOMEM : 0;
}
// Shares the memalign entry point with the two functions above.
void* aligned_alloc(size_t alignment, size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
// Not counted, since only allocations matter. It must still be replaced, so that blocks go back to
// the same allocator that handed them out.
void free(void* pointer) { __libc_free(pointer); }
}
// NOLINTEND

namespace {

// One run of the tool. The arguments leave out the program name, which main adds; prepare is a
// plain function pointer, so a lambda used for it cannot capture anything.
struct Case {
  const char* name;
  std::vector<std::u16string> arguments;
  void (*prepare)();
};

void nothing() {}
// Sizes are in bytes and take in the terminating null: u"manual" is 7 units, so 14 bytes are
// planted.
void storedManual() {
  const unsigned char version[] = {1, 0, 0, 0};
  kuvo::fake::plantValue(u"ConfigVersion", 4, version, 4);
  const char16_t type[] = u"manual";
  kuvo::fake::plantValue(u"ConfigType", 1, type, sizeof type);
  const char16_t url[] = u"http://p:8080";
  kuvo::fake::plantValue(u"ProxyUrl", 1, url, sizeof url);
  const char16_t bypass[] = u"*.b\u00fccher.example";
  kuvo::fake::plantValue(u"ProxyBypass", 1, bypass, sizeof bypass);
}
void browserManual() { kuvo::fake::setBrowserConfig(true, 0, nullptr, u"p:3128", u"<local>"); }
void browserScript() { kuvo::fake::setBrowserConfig(true, 1, u"http://h/w.pac", nullptr, nullptr); }
void keyAbsent() { kuvo::fake::setKeyPresent(false); }
void notInstalled() { kuvo::fake::setServiceMissing(); }
void slowStop() {
  kuvo::fake::setServiceState(4);
  kuvo::fake::setStopBehaviour(0, 300, 1);
  kuvo::fake::setStartBehaviour(0, 100, 4);
}
void lockBusy() { kuvo::fake::holdLockElsewhere(2000); }

}  // namespace

int main() {
  // Several cases share storedManual and differ by arguments: "check that differs" gives the
  // stored URL without -b, while "check that matches" also repeats the stored bypass text.
  const Case cases[] = {
      {"usage", {}, nothing},
      {"refused", {u"manual"}, nothing},
      {"manual, bypass, restart", {u"manual", u"http://p:8080", u"-b", u"*.corp", u"-r"}, slowStop},
      {"auto with a script", {u"au", u"http://h/p.pac"}, nothing},
      {"direct", {u"direct"}, nothing},
      {"view", {u"view", u"-r"}, storedManual},
      {"view of an absent key", {u"view"}, keyAbsent},
      {"useie manual", {u"useie", u"-b", u"x"}, browserManual},
      {"useie script", {u"useie"}, browserScript},
      {"not installed", {u"none"}, notInstalled},
      {"lock held by another run", {u"direct", u"-r"}, lockBusy},
      {"unknown extra argument", {u"none", u"-\u00fc\U0001F600"}, nothing},
      {"check that differs", {u"manual", u"http://p:8080", u"-c"}, storedManual},
      {"check that matches", {u"manual", u"http://p:8080", u"-b", u"*.b\u00fccher.example", u"-c"},
       storedManual},
      {"ifchanged", {u"direct", u"-r", u"-if"}, storedManual},
      {"restart check of a stale service", {u"manual", u"http://p:8080", u"-r", u"-c"},
       [] { storedManual(); kuvo::fake::setServiceState(4); kuvo::fake::plantValue(u"AuthScheme", 1, u"x", 4); }},
      {"ifchanged restart of a stopped service",
       {u"manual", u"http://p:8080", u"-b", u"*.b\u00fccher.example", u"-r", u"-if"}, storedManual},
      {"view as JSON", {u"view", u"-json"}, storedManual},
      {"restart of a disabled service", {u"direct", u"-r"}, [] { kuvo::fake::setStartType(4); }},
      {"restart after another party's start", {u"direct", u"-r"},
       [] { kuvo::fake::beginOutsideStart(500); }},
      {"stop refused", {u"direct", u"-r"}, [] {
         kuvo::fake::setServiceState(4);
         kuvo::fake::setStopBehaviour(1051, 0, 1);
       }},
  };
  int passed = 0;
  int failed = 0;
  for (const Case& c : cases) {
    // The reset has to come before prepare, which sets up the state this run is to meet.
    kuvo::fake::reset();
    c.prepare();
    // Built before counting starts, since push_back allocates. The pointers borrow from
    // c.arguments, which outlives the run. For "refused" the count passed is 2: the program name
    // and "manual".
    std::vector<const char16_t*> argv = {u"kuvoproxy.exe"};
    for (const std::u16string& argument : c.arguments) argv.push_back(argument.c_str());
    allocations = 0;
    counting = true;
    // The status does not decide the result: a run that ends in an error passes too if it
    // allocated nothing.
    const int status = kuvo::runProgram(static_cast<int>(argv.size()), argv.data());
    // Switched off before the report, as printf may allocate a buffer.
    counting = false;
    if (allocations == 0) {
      ++passed;
    } else {
      ++failed;
      printf("FAILED %s: %zu heap allocations (exit status %d)\n", c.name, allocations, status);
    }
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
