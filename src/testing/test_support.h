// Helpers shared by the unit tests.
#ifndef KUVOPROXY_TESTING_TEST_SUPPORT_H_
#define KUVOPROXY_TESTING_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "fake/machine.h"

namespace kuvo {
namespace testing_support {

// An argument vector that owns its texts; element 0 is the program path.
class Arguments {
 public:
  Arguments(std::initializer_list<std::u16string> arguments) {
    texts_.push_back(u"kuvoproxy.exe");
    texts_.insert(texts_.end(), arguments.begin(), arguments.end());
    for (const std::u16string& text : texts_) pointers_.push_back(text.c_str());
  }
  explicit Arguments(const std::vector<std::u16string>& arguments)
      : Arguments(std::initializer_list<std::u16string>{}) {
    texts_.insert(texts_.end(), arguments.begin(), arguments.end());
    pointers_.clear();
    for (const std::u16string& text : texts_) pointers_.push_back(text.c_str());
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  const char16_t* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::u16string> texts_;
  std::vector<const char16_t*> pointers_;
};

// The usage text for the program path "kuvoproxy.exe".
inline std::u16string usageText() {
  return u"Usage: kuvoproxy.exe option [extra parameter]\n"
         u"\twhere option could be direct, default, auto, manual, none or view. Short cut could "
         u"be used for option\n"
         u"\twhere none is used to remove the settting by the configure tool so that KUVO will "
         u"try to get proxy via tnb_service\n"
         u"\tand view is used to display the current proxy configuration used\n"
         u"\t-r extra parameter could be used to restart kuvoSuch as\n"
         u"\tkuvoproxy.exe di\n"
         u"\tkuvoproxy.exe m http://proxy.example.com:8080\n"
         u"\tkuvoproxy.exe manual http://proxy.example.com:80 -bypass *.example.com\n"
         u"\tkuvoproxy.exe def\n"
         u"\tkuvoproxy.exe a\n"
         u"\tkuvoproxy.exe au http://proxy.example.com/proxy-script.pac\n"
         u"\tkuvoproxy.exe none -r\n"
         u"\tkuvoproxy.exe view\n";
}

// ASCII of a UTF-16 text for a trace ('?' for anything else).
inline std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
  return out;
}

// What a restart says when the service took the stop and runs on.
constexpr const char16_t* kStopGivenUp =
    u"Error: kuvoservice took the stop but still runs; it was not restarted, it may yet stop by "
    u"itself, and the next -r or -r -ifchanged starts it\n";

// A text of `length` units, "http://" and then letters.
inline std::u16string textOfLength(size_t length) {
  std::u16string text = u"http://";
  while (text.size() < length) text.push_back(static_cast<char16_t>(u'a' + text.size() % 26));
  text.resize(length);
  return text;
}

// The bytes of a REG_SZ value: the units, then one null unit.
inline std::vector<unsigned char> regSzBytes(const std::u16string& text) {
  std::vector<unsigned char> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline std::vector<unsigned char> storedBytes(const fake::RegistryValue& value) {
  return std::vector<unsigned char>(value.data, value.data + value.size);
}

class FakeMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
};

}  // namespace testing_support
}  // namespace kuvo

#endif  // KUVOPROXY_TESTING_TEST_SUPPORT_H_
