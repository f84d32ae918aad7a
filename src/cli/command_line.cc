/*
 * Turns the arguments into a ProxySettings or refuses them with a message. parseCommandLine reads
 * the option word, then the URL that belongs to manual or auto, then the switches in whatever
 * order they come, and last checks the combinations. Switches are found by prefix in one table;
 * flagOf gives the field to set for a plain one, while -test and -bypass take their argument in
 * the loop. The settings must come in zeroed, since fields that no argument names are left as they
 * were.
 */
#include "cli/command_line.h"

#include "base/console.h"
#include "base/target_url.h"
#include "base/text.h"
#include "cli/browser_import.h"

namespace kuvo {
namespace {

enum class Switch { kNone, kBypass, kRestart, kCheck, kIfChanged, kJson, kTest };

struct SwitchRow {
  Switch which;
  const char16_t* word;
};

// In table order; the first row an argument is a prefix of wins.
constexpr SwitchRow kSwitches[] = {
    {Switch::kBypass, u"-bypass"}, {Switch::kRestart, u"-restart"},
    {Switch::kCheck, u"-check"},   {Switch::kIfChanged, u"-ifchanged"},
    {Switch::kJson, u"-json"},     {Switch::kTest, u"-test"},
};

// The words differ in the letter after the dash, so "-b" is enough. A new word that shares its
// first letter with another would take over the short form if its row came earlier.
Switch switchFromName(const char16_t* argument) {
  for (const SwitchRow& row : kSwitches) {
    if (matchesWordPrefix(argument, row.word)) return row.which;
  }
  return Switch::kNone;
}

// The flag a switch without an argument sets.
int32_t* flagOf(Switch which, ProxySettings& settings) {
  // Null tells the parse that the switch takes an argument. There is no default label, so a
  // compiler can warn about a new switch that is not listed.
  switch (which) {
    case Switch::kRestart:
      return &settings.restart;
    case Switch::kCheck:
      return &settings.check;
    case Switch::kIfChanged:
      return &settings.ifChanged;
    case Switch::kJson:
      return &settings.json;
    case Switch::kNone:
    case Switch::kBypass:
    case Switch::kTest:
      break;
  }
  return nullptr;
}

// The count stops at kTextCapacity: 259 units pass, while 260 or more give 260 and are refused. A
// boundedCopy after this check therefore cuts nothing.
bool tooLong(const char16_t* text) { return boundedLength(text, kTextCapacity) >= kTextCapacity; }

// A URL of at most 259 units that a request can be made to.
bool testableUrl(const char16_t* url) {
  UrlParts parts = {};
  return !tooLong(url) && parseTargetUrl(url, &parts);
}

// The whole of `text` is `word`, ASCII letters compared without regard to case.
bool isWord(const char16_t* text, const char16_t* word) {
  // A prefix as long as the word is the whole word: "-he" begins "-help" but has 3 units against
  // 5, so it does not match.
  return matchesWordPrefix(text, word) && boundedLength(text, kTextCapacity) == boundedLength(word, kTextCapacity);
}

}  // namespace

const char16_t* switchWord(size_t index) {
  return index < sizeof kSwitches / sizeof kSwitches[0] ? kSwitches[index].word : nullptr;
}

bool asksForHelp(const char16_t* argument) {
  static constexpr const char16_t* kSpellings[] = {u"/?", u"-?", u"-h", u"-help", u"--help",
                                                   u"help"};
  for (const char16_t* spelling : kSpellings) {
    if (isWord(argument, spelling)) return true;
  }
  return false;
}

// The switches are written out by hand here, apart from kSwitches, so a row added there needs its
// line in this text too.
void printReference() {
  printOut(
      "\n"
      "Reference: kuvoproxy OPTION [URL] [SWITCHES] (on PATH once the package is in)\n"
      "  direct            store: no proxy\n"
      "  default           store: WinHTTP's default (netsh winhttp set proxy)\n"
      "  manual URL        store: this proxy, e.g. http://proxy.example.com:8080\n"
      "  auto [URL]        store: automatic configuration, with this script URL\n"
      "  none              store: the service finds its proxy by itself\n"
      "  useie             store: the current user's browser proxy settings\n"
      "  view              print the stored configuration\n"
      "  -bypass LIST, -b  with manual: the hosts that bypass the proxy, such as\n"
      "                    \"*.example.com;<local>\" (in double quotes in cmd)\n"
      "  -restart, -r      then restart kuvoservice and wait until it runs\n"
      "  -check, -c        store nothing: print each value that differs\n"
      "                    (NAME: is X, would be Y), with -r the service too\n"
      "  -ifchanged, -i    store, and with -r restart, only what differs\n"
      "                    (\"Proxy configuration unchanged\" when nothing does)\n"
      "  -json, -j         with view: one line of JSON, ASCII alone\n"
      "  -test URL, -t     first reach URL through the configuration (with view,\n"
      "                    the stored one): not reached, nothing is stored; through\n"
      "                    a proxy over plain http only a forwarded answer (Via) with\n"
      "                    a 2xx, a 3xx or the server's 401 counts as reached (an\n"
      "                    https URL proves the server)\n"
      "  dsc get|set|test|export   the DSC v3 resource: one JSON object on stdin\n"
      "  /? -? -h -help --help help   this text\n"
      "Words and switches may be shortened (m, au, -b, -r); switches come last.\n"
      "A store that succeeds prints nothing.\n"
      "Exit status: 0 done, or found as asked; 1 a warning or an error was printed on\n"
      "  standard error, or output failed; 2 -check found a difference; -1 (255) the\n"
      "  arguments were refused, or kuvoservice is not installed.\n"
      "Events: the Application log, source kuvoproxy: 100 changed, 101 restarted,\n"
      "  200 warning, 300 store failed, 301 restart failed (no password in them).\n"
      "README.md is beside kuvoproxy.exe (C:\\Program Files\\Obrin\\kuvoproxy).\n");
}

void printUsage(const char16_t* programPath) {
  printOut(u"Usage: %s option [extra parameter]\n", programPath);
  printOut(
      "\twhere option could be direct, default, auto, manual, none or view. Short cut could be "
      "used for option\n");
  printOut(
      "\twhere none is used to remove the settting by the configure tool so that KUVO will try "
      "to get proxy via tnb_service\n");
  printOut("\tand view is used to display the current proxy configuration used\n");
  printOut("\t-r extra parameter could be used to restart kuvo");
  printOut("Such as\n");
  printOut(u"\t%s di\n", programPath);
  printOut(u"\t%s m http://proxy.example.com:8080\n", programPath);
  printOut(u"\t%s manual http://proxy.example.com:80 -bypass *.example.com\n", programPath);
  printOut(u"\t%s def\n", programPath);
  printOut(u"\t%s a\n", programPath);
  printOut(u"\t%s au http://proxy.example.com/proxy-script.pac\n", programPath);
  printOut(u"\t%s none -r\n", programPath);
  printOut(u"\t%s view\n", programPath);
}

bool parseCommandLine(int argc, const char16_t* const* argv, ProxySettings& settings) {
  const char16_t* programPath = argc > 0 ? argv[0] : u"";
  // Help counts only as the sole argument: in `view -h` the switch loop finds no row for -h and
  // refuses it.
  if (argc == 2 && asksForHelp(argv[1])) {
    printUsage(programPath);
    printReference();
    settings.help = 1;
    return true;
  }
  // argv[0] is counted, so 9 means eight arguments: manual URL -b LIST -t URL -r -c just fits.
  if (argc <= 1 || argc > 9) {
    printUsage(programPath);
    return false;
  }

  // An unknown word gives kProxyTypeNoMatch, which is refused only at the end, so a bad switch
  // after it is reported first.
  settings.type = proxyTypeFromName(argv[1]);
  int next = 2;

  if (settings.type == kProxyTypeManual) {
    if (argc == 2) {
      printTo(Stream::kErr, "proxy url required for manual proxy type\n");
      printUsage(programPath);
      return false;
    }
    if (tooLong(argv[2])) {
      printTo(Stream::kErr, "Too long proxy url not support\n");
      return false;
    }
    boundedCopy(settings.proxyUrl, kTextCapacity, argv[2]);
    next = 3;
  } else if (settings.type == kProxyTypeAuto && argc > 2 && argv[2][0] != u'-') {
    if (tooLong(argv[2])) {
      printTo(Stream::kErr, "Too long autoproxy script url not support\n");
      return false;
    }
    boundedCopy(settings.autoscript, kTextCapacity, argv[2]);
    settings.type = kProxyTypeAutoScript;
    next = 3;
  }

  for (; next < argc; ++next) {
    const char16_t* argument = argv[next];
    // A lone "-" is a prefix of every word and would match the first row, -bypass, hence the test
    // for a second unit.
    const Switch which = argument[0] == u'-' && argument[1] != u'\0' ? switchFromName(argument)
                                                                    : Switch::kNone;
    if (which == Switch::kNone) {
      printTo(Stream::kErr, u"Unknown extra argument %s\n", argument);
      return false;
    }
    if (int32_t* flag = flagOf(which, settings)) {
      *flag = 1;
      continue;
    }
    if (which == Switch::kTest) {
      if (next + 1 == argc) {
        printTo(Stream::kErr, "Missing argument for parameter -test\n");
        return false;
      }
      // Steps over the value so that the loop does not read it as a switch. If -test is repeated,
      // the last URL stands.
      const char16_t* url = argv[++next];
      if (!testableUrl(url)) {
        printTo(Stream::kErr,
                "Error: -test takes an http:// or https:// URL with a host (and a port from 1 to "
                "65535 if one is given) of at most 259 characters\n");
        return false;
      }
      boundedCopy(settings.testUrl, kTextCapacity, url);
      continue;
    }
    // Only -bypass gets this far. Another switch with an argument needs its own branch above, or
    // it would be handled as -bypass.
    if (next + 1 == argc) {
      printTo(Stream::kErr, "Missing argument for parameter -bypass\n");
      return false;
    }
    const char16_t* list = argv[++next];
    // Unlike a URL that is too long, such a list does not end the parse: proxyBypass keeps what it
    // held and the loop goes on.
    if (tooLong(list)) {
      printTo(Stream::kErr, "Too long proxy bypass, ignored!");
    } else {
      boundedCopy(settings.proxyBypass, kTextCapacity, list);
    }
  }

  // Checked after the loop because -json may follow -test. An empty testUrl means that -test was
  // not given, since testableUrl refuses an empty URL.
  if (settings.testUrl[0] != u'\0') {
    if (settings.type == kProxyTypeNone) {
      printTo(Stream::kErr, kNoneCannotBeTried);
      return false;
    }
    if (settings.json != 0) {
      printTo(Stream::kErr, "Error: -test does not go with -json, which prints one line of JSON\n");
      return false;
    }
  }
  // Comes after the checks on the arguments, so the browser settings are not queried for a command
  // line that is refused anyway.
  if (settings.type == kProxyTypeUseIe) return importBrowserProxySettings(settings);
  if (settings.type == kProxyTypeNoMatch) {
    printUsage(programPath);
    return false;
  }
  return true;
}

}  // namespace kuvo
