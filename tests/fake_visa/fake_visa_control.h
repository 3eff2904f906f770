// The fake VISA library as a test drives it. It loads the same file that the bus layer binds, so
// that both reach one instance of the library, which stays loaded while this object lives, also
// across the bus layer's unbinding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dynamic_library.h"
#include "tests/fake_visa/fake_visa.h"

namespace testing_support {

class FakeVisaControl {
 public:
  explicit FakeVisaControl(const char* path) {
    if (!library_.Open(path)) return;
    reset_ = library_.Function<decltype(&FakeVisaReset)>("FakeVisaReset");
    callCount_ = library_.Function<decltype(&FakeVisaCallCount)>("FakeVisaCallCount");
    call_ = library_.Function<decltype(&FakeVisaCall)>("FakeVisaCall");
    addResponse_ = library_.Function<decltype(&FakeVisaAddResponse)>("FakeVisaAddResponse");
    fail_ = library_.Function<decltype(&FakeVisaFail)>("FakeVisaFail");
    setStatus_ = library_.Function<decltype(&FakeVisaSetStatus)>("FakeVisaSetStatus");
  }

  // False when the file or one of its control functions is missing.
  bool IsLoaded() const {
    return reset_ && callCount_ && call_ && addResponse_ && fail_ && setStatus_;
  }

  void Reset() const { reset_(); }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (int i = 0; i < callCount_(); ++i) calls.emplace_back(call_(i));
    return calls;
  }
  void AddResponse(std::string_view data) const {
    addResponse_(data.data(), static_cast<long>(data.size()));
  }
  void Fail(const char* function, int status) const { fail_(function, status); }
  void SetStatus(int status) const { setStatus_(status); }

 private:
  platform::DynamicLibrary library_;
  decltype(&FakeVisaReset) reset_ = nullptr;
  decltype(&FakeVisaCallCount) callCount_ = nullptr;
  decltype(&FakeVisaCall) call_ = nullptr;
  decltype(&FakeVisaAddResponse) addResponse_ = nullptr;
  decltype(&FakeVisaFail) fail_ = nullptr;
  decltype(&FakeVisaSetStatus) setStatus_ = nullptr;
};

}  // namespace testing_support
