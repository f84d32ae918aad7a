// The fixture of the end-to-end tests: each test starts with an empty
// configuration key and a stopped kuvoservice, and leaves no service running.
#ifndef KUVOPROXY_TESTS_E2E_MACHINE_TEST_H_
#define KUVOPROXY_TESTS_E2E_MACHINE_TEST_H_

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace e2e {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deleteToolKey();
    deleteStoreRecord();
    createToolKey();
    installService();
  }
  void TearDown() override { removeService(); }
};

// "http://" and then letters, `length` units in all.
template <typename Text>
Text textOfLength(size_t length) {
  Text text;
  for (char c : std::string("http://")) text.push_back(static_cast<typename Text::value_type>(c));
  while (text.size() < length) {
    text.push_back(static_cast<typename Text::value_type>('a' + text.size() % 26));
  }
  text.resize(length);
  return text;
}

}  // namespace e2e

#endif  // KUVOPROXY_TESTS_E2E_MACHINE_TEST_H_
