#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvo {
namespace {

TEST(JsonReaderTest, TheShapesItTakes) {
  JsonObject object = {};
  const char* error = nullptr;
  const std::string input =
      " {\"configType\":\"manual\", \"proxyUrl\" : {\"secureString\":\"http://u:p@h:1\"},\n"
      "\"restartService\":false,\"on\":true,\"e\":\"\\u00e9\\ud83d\\ude00\\\"\\\\\\/\\n\","
      "\"raw\":\"\xc3\xa9\"}\n";
  ASSERT_TRUE(readJsonObject(input.data(), input.size(), false, &object, &error)) << error;
  ASSERT_EQ(object.count, 6u);
  EXPECT_EQ(std::u16string(object.members[0].name), u"configType");
  EXPECT_EQ(std::u16string(object.members[0].text), u"manual");
  EXPECT_EQ(object.members[1].kind, JsonKind::kSecureString);
  EXPECT_EQ(std::u16string(object.members[1].text), u"http://u:p@h:1");
  EXPECT_EQ(object.members[2].kind, JsonKind::kBoolean);
  EXPECT_FALSE(object.members[2].boolean);
  EXPECT_TRUE(object.members[3].boolean);
  EXPECT_EQ(std::u16string(object.members[4].text), u"\u00e9\U0001F600\"\\/\n");
  EXPECT_EQ(object.members[4].units, 7u);
  EXPECT_EQ(std::u16string(object.members[5].text), u"\u00e9");
  EXPECT_NE(findJsonMember(object, u"restartService"), nullptr);
  EXPECT_EQ(findJsonMember(object, u"RestartService"), nullptr) << "names are exact";

  ASSERT_TRUE(readJsonObject(" \r\n", 3, true, &object, &error));
  EXPECT_TRUE(object.empty);
  ASSERT_TRUE(readJsonObject("{}", 2, false, &object, &error));
  EXPECT_EQ(object.count, 0u);

  // A byte order mark at the very start is skipped (Windows editors and
  // PowerShell's UTF-8 write one).
  const std::string marked = "\xef\xbb\xbf {\"configType\":\"direct\"}\r\n";
  ASSERT_TRUE(readJsonObject(marked.data(), marked.size(), false, &object, &error)) << error;
  ASSERT_EQ(object.count, 1u);
  EXPECT_EQ(std::u16string(object.members[0].text), u"direct");
  ASSERT_TRUE(readJsonObject("\xef\xbb\xbf\n", 4, true, &object, &error));
  EXPECT_TRUE(object.empty);
}

TEST(JsonReaderTest, WhatItRefuses) {
  struct Case {
    std::string input;
    const char* error;
  };
  const Case cases[] = {
      {"", "the input is not a JSON object"},
      {"[1]", "the input is not a JSON object"},
      {"\"x\"", "the input is not a JSON object"},
      {"{\"a\":01}", "a ',' or '}' is missing"},
      {"{\"a\":-}", "a value is not JSON"},
      {"{\"a\":1.}", "a value is not JSON"},
      {"{\"a\":[1,]}", "a value is not JSON"},
      {"{\"a\":[1 2]}", "a ',' or ']' is missing"},
      {"{\"a\":{\"b\" 1}}", "a ':' is missing"},
      {"{\"a\":" + std::string(40, '[') + std::string(40, ']') + "}",
       "the input nests arrays and objects too deeply"},
      {"{\"a\":\"x\"} {}", "something follows the object"},
      {"{\"a\":\"x\",}", "a member's name is not a string"},
      {"{\"a\" \"x\"}", "a ':' is missing"},
      {"{\"a\":\"x\" \"b\":\"y\"}", "a ',' or '}' is missing"},
      {"{\"a\":\"x", "a string is not closed"},
      {"{\"a\":\"\\q\"}", "a string holds an unknown escape"},
      {"{\"a\":\"\\u12g4\"}", "a \\u escape is not four hex digits"},
      {"{\"a\":\"\t\"}", "a string holds a control character"},
      {"{\"a\":\"\xc0\xaf\"}", "the input is not UTF-8"},
      {"{\"a\":\"\xed\xa0\x80\"}", "the input is not UTF-8"},
      {"{\"a\":\"\xf4\x90\x80\x80\"}", "the input is not UTF-8"},
      {"{\"a\":\"\xe2\x82\"}", "the input is not UTF-8"},
      {" \xef\xbb\xbf{}", "the input is not a JSON object"},
      {"\xef\xbb\xbf\xef\xbb\xbf{}", "the input is not a JSON object"},
      {"{}\xef\xbb\xbf", "something follows the object"},
      {"{\"a\":tru}", "a value is not JSON"},
      {"{\"" + std::string(64, 'n') + "\":\"x\"}", "a member's name is too long"},
      {std::string(64 * 1024 + 1, ' '), "the input is longer than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    JsonObject object = {};
    const char* error = nullptr;
    EXPECT_FALSE(readJsonObject(c.input.data(), c.input.size(), false, &object, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.error);
  }
  std::string many = "{";
  for (int i = 0; i <= 16; ++i) many += (i > 0 ? ",\"m" : "\"m") + std::to_string(i) + "\":true";
  many += "}";
  JsonObject object = {};
  const char* error = nullptr;
  EXPECT_FALSE(readJsonObject(many.data(), many.size(), false, &object, &error));
  EXPECT_STREQ(error, "the object has more than 16 members");
}

// Values of other kinds are noted by their kind, so that the caller names
// the member; a name that stands twice, and a lone surrogate, are marked.
TEST(JsonReaderTest, WhatItNotesForTheCallerToName) {
  struct Case {
    std::string value;
    JsonKind kind;
  };
  const Case cases[] = {
      {"1", JsonKind::kNumber},
      {"-0.5e+3", JsonKind::kNumber},
      {"null", JsonKind::kNull},
      {"[\"x\", [1, {\"y\": null}]]", JsonKind::kArray},
      {"[]", JsonKind::kArray},
      {"{\"other\":\"x\"}", JsonKind::kObject},
      {"{\"secureString\":\"x\",\"b\":\"y\"}", JsonKind::kObject},
      {"{\"secureString\":true}", JsonKind::kObject},
      {"{}", JsonKind::kObject},
      {"{ \"secureString\" : \"x\" }", JsonKind::kSecureString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string input = "{\"a\":" + c.value + ",\"b\":true}";
    JsonObject object = {};
    const char* error = nullptr;
    ASSERT_TRUE(readJsonObject(input.data(), input.size(), false, &object, &error)) << error;
    ASSERT_EQ(object.count, 2u);
    EXPECT_EQ(object.members[0].kind, c.kind);
    EXPECT_TRUE(object.members[1].boolean) << "the reader goes on after it";
  }

  const std::string twice = R"({"a":"x","b":"y","a":"z","a\u0000":"w"})";
  JsonObject object = {};
  const char* error = nullptr;
  ASSERT_TRUE(readJsonObject(twice.data(), twice.size(), false, &object, &error)) << error;
  ASSERT_EQ(object.count, 4u);
  EXPECT_FALSE(object.members[0].duplicate);
  EXPECT_TRUE(object.members[2].duplicate);
  EXPECT_FALSE(object.members[3].duplicate) << "a null unit makes another name";
  EXPECT_EQ(object.members[3].nameUnits, 2u);
  EXPECT_EQ(findJsonMember(object, u"a"), &object.members[0]);

  const std::string nul = R"({"configType\u0000x":"direct"})";
  ASSERT_TRUE(readJsonObject(nul.data(), nul.size(), false, &object, &error)) << error;
  EXPECT_EQ(findJsonMember(object, u"configType"), nullptr) << "the whole name counts";

  struct Lone {
    const char* text;
    bool lone;
  };
  const Lone lones[] = {{R"("\ud800")", true},         {R"("\udc00x")", true},
                        {R"("x\ud83d")", true},        {R"("\ud83d\ud83d\ude00")", true},
                        {R"("\ud83d\ude00")", false}, {"\"\xf0\x9f\x98\x80\"", false},
                        {R"({"secureString":"\udfff"})", true}};
  for (const Lone& c : lones) {
    SCOPED_TRACE(c.text);
    const std::string input = std::string("{\"a\":") + c.text + "}";
    ASSERT_TRUE(readJsonObject(input.data(), input.size(), false, &object, &error)) << error;
    EXPECT_EQ(object.members[0].loneSurrogate, c.lone);
  }
}

TEST(JsonReaderTest, ALongStringIsMarkedCut) {
  const std::string input = "{\"a\":\"" + std::string(kJsonTextUnits + 5, 'x') + "\"}";
  JsonObject object = {};
  const char* error = nullptr;
  ASSERT_TRUE(readJsonObject(input.data(), input.size(), false, &object, &error));
  EXPECT_TRUE(object.members[0].cut);
  EXPECT_EQ(object.members[0].units, kJsonTextUnits + 5);
  EXPECT_EQ(std::u16string(object.members[0].text).size(), kJsonTextUnits);
}

}  // namespace
}  // namespace kuvo
