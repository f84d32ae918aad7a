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
      {"{\"a\":1}", "a value is not a string, a boolean or {\"secureString\": STRING}"},
      {"{\"a\":null}", "a value is not a string, a boolean or {\"secureString\": STRING}"},
      {"{\"a\":[\"x\"]}", "a value is not a string, a boolean or {\"secureString\": STRING}"},
      {"{\"a\":{\"other\":\"x\"}}", "an object value is not {\"secureString\": STRING}"},
      {"{\"a\":{\"secureString\":\"x\",\"b\":\"y\"}}", "an object value is not {\"secureString\": STRING}"},
      {"{\"a\":{\"secureString\":true}}", "an object value is not {\"secureString\": STRING}"},
      {"{\"a\":\"x\",\"a\":\"y\"}", "a member's name stands twice"},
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
      {"\xef\xbb\xbf{}", "the input is not a JSON object"},
      {"{\"a\":tru}", "a value is not a string, a boolean or {\"secureString\": STRING}"},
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
  EXPECT_STREQ(error, "the object has too many members");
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
