// Every test runs on the main thread in one OLE apartment, as the program's
// user-interface thread does.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Com.h"

namespace {

class OleEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    apartment_ = std::make_unique<cephlink::OleApartment>();
    ASSERT_TRUE(SUCCEEDED(apartment_->result())) << std::hex << apartment_->result();
  }
  void TearDown() override { apartment_.reset(); }

 private:
  std::unique_ptr<cephlink::OleApartment> apartment_;
};

[[maybe_unused]] testing::Environment* const kOle = testing::AddGlobalTestEnvironment(new OleEnvironment);

}  // namespace
