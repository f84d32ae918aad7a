/*
 * Runs the parser, and for help the whole program, against a fake machine that captures both
 * output streams and counts browser queries. Table tests build an argument vector, parse it into
 * zeroed settings and compare the return value, the fields and the texts; separate tests cover
 * useie, the program path in the usage text and the help spellings. Refused rows check the fields
 * as well, so they also fix how far the parse gets before it stops.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "testing/test_support.h"

namespace kuvo {
namespace {

using testing_support::Arguments;
using testing_support::textOfLength;
using testing_support::usageText;

// 259 units is the longest text that fits a 260-unit field with its terminator; 260 is the first
// that is too long.
const std::u16string k259 = textOfLength(259);
const std::u16string k260 = textOfLength(260);

// arguments starts after the program path, so the row with eight entries reaches the parser as
// argc 9. The fields after accepted hold what the parse leaves behind, also when it refuses; a
// type of 0 is the zeroed value, left when the number of arguments is refused before the option
// word is read.
struct Case {
  const char* name;
  std::vector<std::u16string> arguments;
  bool accepted;
  ProxyType type;
  std::u16string proxyUrl;
  std::u16string autoscript;
  std::u16string proxyBypass;
  int restart;
  std::u16string out;
  std::u16string err;
};

// Defined before kCases, which copies it: objects at namespace scope in one file are initialised
// in order, so below the table it would not yet be constructed when copied.
const std::u16string kUsage = usageText();

// Some rows fix results that are easy to change by accident. An auto URL of 260 units leaves
// kProxyTypeAuto, because the type changes only after the length check. A bypass list of 260 units
// keeps the earlier list, and the run is still accepted. The unmatched word followed by -r ends
// with restart at 1, because the word is refused only after the switches are read.
const Case kCases[] = {
    {"no argument", {}, false, 0, u"", u"", u"", 0, kUsage, u""},
    {"eight arguments", {u"v", u"-r", u"-r", u"-r", u"-r", u"-r", u"-r", u"-r"}, true,
     kProxyTypeView, u"", u"", u"", 1, u"", u""},
    {"nine arguments", {u"v", u"-r", u"-r", u"-r", u"-r", u"-r", u"-r", u"-r", u"-r"}, false,
     0, u"", u"", u"", 0, kUsage, u""},
    {"d is direct", {u"d"}, true, kProxyTypeDirect, u"", u"", u"", 0, u"", u""},
    {"D is direct", {u"D"}, true, kProxyTypeDirect, u"", u"", u"", 0, u"", u""},
    {"de is default", {u"de"}, true, kProxyTypeDefault, u"", u"", u"", 0, u"", u""},
    {"DEFAULT in capitals", {u"DEFAULT"}, true, kProxyTypeDefault, u"", u"", u"", 0, u"", u""},
    {"none", {u"n"}, true, kProxyTypeNone, u"", u"", u"", 0, u"", u""},
    {"view", {u"view"}, true, kProxyTypeView, u"", u"", u"", 0, u"", u""},
    {"word with a letter after it", {u"viewx"}, false, kProxyTypeNoMatch, u"", u"", u"", 0,
     kUsage, u""},
    {"empty option word", {u""}, false, kProxyTypeNoMatch, u"", u"", u"", 0, kUsage, u""},
    {"non-ASCII letters keep their case", {u"VİEW"}, false, kProxyTypeNoMatch, u"", u"", u"", 0,
     kUsage, u""},
    {"manual alone", {u"manual"}, false, kProxyTypeManual, u"", u"", u"", 0, kUsage,
     u"proxy url required for manual proxy type\n"},
    {"manual with a URL", {u"m", u"http://p:8080"}, true, kProxyTypeManual, u"http://p:8080",
     u"", u"", 0, u"", u""},
    {"manual with a 259-unit URL", {u"manual", k259}, true, kProxyTypeManual, k259, u"", u"", 0,
     u"", u""},
    {"manual with a 260-unit URL", {u"manual", k260}, false, kProxyTypeManual, u"", u"", u"", 0,
     u"", u"Too long proxy url not support\n"},
    {"manual takes -r as its URL", {u"manual", u"-r"}, true, kProxyTypeManual, u"-r", u"", u"", 0,
     u"", u""},
    {"manual, bypass and restart", {u"manual", u"http://p", u"-bypass", u"*.corp", u"-r"}, true,
     kProxyTypeManual, u"http://p", u"", u"*.corp", 1, u"", u""},
    {"auto alone", {u"a"}, true, kProxyTypeAuto, u"", u"", u"", 0, u"", u""},
    {"auto then -r", {u"auto", u"-r"}, true, kProxyTypeAuto, u"", u"", u"", 1, u"", u""},
    {"auto with a URL", {u"au", u"http://h/p.pac"}, true, kProxyTypeAutoScript, u"",
     u"http://h/p.pac", u"", 0, u"", u""},
    {"auto with an empty URL", {u"auto", u""}, true, kProxyTypeAutoScript, u"", u"", u"", 0, u"",
     u""},
    {"auto with a 259-unit URL", {u"auto", k259}, true, kProxyTypeAutoScript, u"", k259, u"", 0,
     u"", u""},
    {"auto with a 260-unit URL", {u"auto", k260}, false, kProxyTypeAuto, u"", u"", u"", 0, u"",
     u"Too long autoproxy script url not support\n"},
    {"auto with two URLs", {u"auto", u"http://a", u"http://b"}, false, kProxyTypeAutoScript, u"",
     u"http://a", u"", 0, u"", u"Unknown extra argument http://b\n"},
    {"direct with a URL", {u"direct", u"http://p"}, false, kProxyTypeDirect, u"", u"", u"", 0,
     u"", u"Unknown extra argument http://p\n"},
    {"view with a URL", {u"view", u"http://p"}, false, kProxyTypeView, u"", u"", u"", 0, u"",
     u"Unknown extra argument http://p\n"},
    {"hyphen alone", {u"none", u"-"}, false, kProxyTypeNone, u"", u"", u"", 0, u"",
     u"Unknown extra argument -\n"},
    {"switch with a letter after it", {u"none", u"-restartx"}, false, kProxyTypeNone, u"", u"",
     u"", 0, u"", u"Unknown extra argument -restartx\n"},
    {"unknown switch", {u"none", u"-x"}, false, kProxyTypeNone, u"", u"", u"", 0, u"",
     u"Unknown extra argument -x\n"},
    {"refused argument printed whole", {u"none", u"-ü€😀"}, false, kProxyTypeNone, u"", u"", u"",
     0, u"", u"Unknown extra argument -ü€😀\n"},
    {"switches shortened and capitalised", {u"direct", u"-B", u"x", u"-RESTART"}, true,
     kProxyTypeDirect, u"", u"", u"x", 1, u"", u""},
    {"-bypass last", {u"direct", u"-bypass"}, false, kProxyTypeDirect, u"", u"", u"", 0, u"",
     u"Missing argument for parameter -bypass\n"},
    {"-bypass takes -restart as its list", {u"direct", u"-b", u"-restart"}, true,
     kProxyTypeDirect, u"", u"", u"-restart", 0, u"", u""},
    {"second bypass list wins", {u"direct", u"-b", u"one", u"-b", u"two"}, true, kProxyTypeDirect,
     u"", u"", u"two", 0, u"", u""},
    {"259-unit bypass list", {u"direct", u"-b", k259}, true, kProxyTypeDirect, u"", u"", k259, 0,
     u"", u""},
    {"260-unit bypass list ignored", {u"direct", u"-b", u"one", u"-b", k260}, true,
     kProxyTypeDirect, u"", u"", u"one", 0, u"", u"Too long proxy bypass, ignored!"},
    {"unmatched word then -r", {u"bogus", u"-r"}, false, kProxyTypeNoMatch, u"", u"", u"", 1,
     kUsage, u""},
    {"unmatched word then text", {u"bogus", u"text"}, false, kProxyTypeNoMatch, u"", u"", u"", 0,
     u"", u"Unknown extra argument text\n"},
};

class ParseCommandLineTest : public testing_support::FakeMachineTest {};

TEST_F(ParseCommandLineTest, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before printed, which would otherwise be compared with this row's texts.
    fake::reset();
    // The parser writes only what the arguments ask for, so values left from another row would
    // pass for results of this one.
    ProxySettings settings = {};
    const Arguments arguments(c.arguments);
    EXPECT_EQ(parseCommandLine(arguments.argc(), arguments.argv(), settings), c.accepted);
    EXPECT_EQ(settings.type, c.type);
    EXPECT_EQ(std::u16string(settings.proxyUrl), c.proxyUrl);
    EXPECT_EQ(std::u16string(settings.autoscript), c.autoscript);
    EXPECT_EQ(std::u16string(settings.proxyBypass), c.proxyBypass);
    EXPECT_EQ(settings.restart, c.restart);
    EXPECT_EQ(fake::output(), c.out);
    EXPECT_EQ(fake::errors(), c.err);
    // No row uses useie, so a query here would mean that the import ran for the wrong type.
    EXPECT_EQ(fake::browserQueries(), 0);
  }
}

// -check, -ifchanged and -json: two units or more of each, any ASCII case,
// after every option word and in any order.
TEST_F(ParseCommandLineTest, FleetSwitches) {
  // err serves twice: it is the expected message, and when empty it means that the row must be
  // accepted.
  struct FlagCase {
    const char* name;
    std::vector<std::u16string> arguments;
    int check;
    int ifChanged;
    int json;
    int restart;
    std::u16string err;
  };
  // -checkx and its like are refused because the argument must be a prefix of the switch word, not
  // the other way round. -if and -ch stand for the lengths between the shortest form and the whole
  // word.
  const FlagCase cases[] = {
      {"shortest forms", {u"direct", u"-c", u"-i", u"-j"}, 1, 1, 1, 0, u""},
      {"whole words in capitals", {u"view", u"-JSON", u"-CHECK", u"-IfChanged"}, 1, 1, 1, 0, u""},
      {"with a manual URL, bypass and restart",
       {u"m", u"http://p", u"-if", u"-r", u"-b", u"*.corp", u"-ch"}, 1, 1, 0, 1, u""},
      {"after auto without a URL", {u"auto", u"-check"}, 1, 0, 0, 0, u""},
      {"-checkx", {u"direct", u"-checkx"}, 0, 0, 0, 0, u"Unknown extra argument -checkx\n"},
      {"-jsonx", {u"view", u"-jsonx"}, 0, 0, 0, 0, u"Unknown extra argument -jsonx\n"},
      {"-ifchangedx", {u"view", u"-ifchangedx"}, 0, 0, 0, 0,
       u"Unknown extra argument -ifchangedx\n"},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    ProxySettings settings = {};
    const Arguments arguments(c.arguments);
    EXPECT_EQ(parseCommandLine(arguments.argc(), arguments.argv(), settings), c.err.empty());
    EXPECT_EQ(settings.check, c.check);
    EXPECT_EQ(settings.ifChanged, c.ifChanged);
    EXPECT_EQ(settings.json, c.json);
    EXPECT_EQ(settings.restart, c.restart);
    EXPECT_EQ(fake::errors(), c.err);
    EXPECT_EQ(fake::output(), u"");
  }
}

TEST_F(ParseCommandLineTest, UsageNamesTheProgramPathAsInvoked) {
  ProxySettings settings = {};
  // Built by hand to fix argv[0]; the path alone, with argc 1, is enough to get the usage text.
  const char16_t* argv[] = {u"Z:\\tools\\kuvoproxy.exe"};
  EXPECT_FALSE(parseCommandLine(1, argv, settings));
  const std::u16string_view out = fake::output();
  // The 46 units are "Usage: " (7), the path (22) and the 17 after it. The check that follows
  // finds the path again in a later line.
  EXPECT_EQ(out.substr(0, 46), u"Usage: Z:\\tools\\kuvoproxy.exe option [extra pa");
  EXPECT_NE(out.find(u"\tZ:\\tools\\kuvoproxy.exe view\n"), std::u16string_view::npos);
}

TEST_F(ParseCommandLineTest, UseieEndsWithTheBrowserImport) {
  // The query succeeds but reports no script, no detection and no proxy, which the import turns
  // into direct.
  fake::setBrowserConfig(true, 0, nullptr, nullptr, nullptr);
  ProxySettings settings = {};
  const Arguments arguments{u"useie", u"-r"};
  EXPECT_TRUE(parseCommandLine(arguments.argc(), arguments.argv(), settings));
  EXPECT_EQ(fake::browserQueries(), 1);
  EXPECT_EQ(settings.type, kProxyTypeDirect);
  // -r was parsed before the import, which leaves it set.
  EXPECT_EQ(settings.restart, 1);
}

TEST_F(ParseCommandLineTest, UseieWithAUrlIsRefusedBeforeTheBrowserIsRead) {
  ProxySettings settings = {};
  const Arguments arguments{u"useie", u"http://p"};
  EXPECT_FALSE(parseCommandLine(arguments.argc(), arguments.argv(), settings));
  EXPECT_EQ(fake::errors(), u"Unknown extra argument http://p\n");
  // The URL is refused inside the switch loop, so the parse never gets to the import at its end.
  EXPECT_EQ(fake::browserQueries(), 0);
}

// Asking for help is no failure: the usage text as ever, then the
// reference, and exit 0, with nothing of the machine read.
TEST_F(ParseCommandLineTest, HelpSpellingsPrintTheReferenceAndEndWithZero) {
  const char16_t* const spellings[] = {u"/?", u"-?",   u"-h",     u"-H",     u"-help",
                                       u"-HeLp", u"--help", u"--HELP", u"help", u"HELP"};
  for (const char16_t* spelling : spellings) {
    // Each unit becomes one char, which is exact for these ASCII spellings.
    SCOPED_TRACE(std::string(spelling, spelling + std::char_traits<char16_t>::length(spelling)));
    fake::reset();
    const Arguments arguments{spelling};
    // Goes through runProgram because the parser returns only true or false, and the exit status
    // is what matters here.
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), kExitSuccess);
    const std::u16string out(fake::output());
    // ASSERT and not EXPECT: the substr below throws std::out_of_range when the output is shorter
    // than kUsage, and this check ends the test before that.
    ASSERT_EQ(out.substr(0, kUsage.size()), kUsage) << "the usage text first, as it is";
    const std::u16string reference = out.substr(kUsage.size());
    std::vector<const char16_t*> words = {u"direct",     u"default",     u"manual URL",
                                          u"auto [URL]", u"none",        u"useie",
                                          u"view",       u"Exit status", u"Application log",
                                          u"README.md"};
    // Takes the switches from the parser's own table, so one that is added there without a line in
    // the reference fails this test.
    for (size_t i = 0; switchWord(i) != nullptr; ++i) words.push_back(switchWord(i));
    for (const char16_t* word : words) {
      EXPECT_NE(reference.find(word), std::u16string::npos)
          << std::string(word, word + std::char_traits<char16_t>::length(word));
    }
    for (char16_t unit : reference) EXPECT_LT(unit, 0x80) << "ASCII alone";
    size_t lineStart = 0;
    for (size_t at = reference.find(u'\n'); at != std::u16string::npos;
         lineStart = at + 1, at = reference.find(u'\n', lineStart)) {
      // The length leaves out the line break: with breaks at 100 and 180, lineStart is 101 and the
      // length is 79, the most that passes.
      EXPECT_LE(at - lineStart, 79u) << "fits a classic console";
    }
    EXPECT_EQ(fake::errors(), u"");
    EXPECT_EQ(fake::serviceOpenCount(), 0) << "help asks nothing of the machine";
    EXPECT_EQ(fake::openCount(), 0);
  }
  // Output that cannot be written still fails the run.
  fake::reset();
  fake::failWrites(platform::Stream::kOut);
  const Arguments help{u"/?"};
  EXPECT_EQ(runProgram(help.argc(), help.argv()), kExitFailure);
}

TEST_F(ParseCommandLineTest, WordsThatOnlyLookLikeHelpAreRefusedAsBefore) {
  const std::vector<std::u16string> runs[] = {
      {u"hel"}, {u"/??"}, {u"-hx"}, {u"/h"}, {u"help", u"-r"}, {u"view", u"help"}, {u"-"},
  };
  for (const std::vector<std::u16string>& words : runs) {
    SCOPED_TRACE(std::string(words[0].begin(), words[0].end()) + " (" +
                 std::to_string(words.size()) + ")");
    fake::reset();
    const Arguments arguments(words);
    EXPECT_EQ(runProgram(arguments.argc(), arguments.argv()), kExitRefused);
    // A refusal may still print the usage text, as hel does, so the check looks for the reference
    // alone.
    EXPECT_EQ(fake::output().find(u"Reference"), std::u16string_view::npos);
  }
}

}  // namespace
}  // namespace kuvo
