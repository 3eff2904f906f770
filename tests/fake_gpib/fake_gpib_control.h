// The fake GPIB library as a test drives it. It loads the same file that the bus layer binds, so
// that both reach one instance of the library, which stays loaded while this object lives, also
// across the bus layer's unbinding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dynamic_library.h"
#include "tests/fake_gpib/fake_gpib.h"

namespace testing_support {

class FakeGpibControl {
 public:
  explicit FakeGpibControl(const char* path) {
    if (!library_.Open(path)) return;
    reset_ = library_.Function<decltype(&FakeGpibReset)>("FakeGpibReset");
    callCount_ = library_.Function<decltype(&FakeGpibCallCount)>("FakeGpibCallCount");
    call_ = library_.Function<decltype(&FakeGpibCall)>("FakeGpibCall");
    addResponse_ = library_.Function<decltype(&FakeGpibAddResponse)>("FakeGpibAddResponse");
    fail_ = library_.Function<decltype(&FakeGpibFail)>("FakeGpibFail");
    setStatusByte_ = library_.Function<decltype(&FakeGpibSetStatusByte)>("FakeGpibSetStatusByte");
    setStatusVariables_ =
        library_.Function<decltype(&FakeGpibSetStatusVariables)>("FakeGpibSetStatusVariables");
  }

  // False when the file or one of its control functions is missing.
  bool IsLoaded() const {
    return reset_ && callCount_ && call_ && addResponse_ && fail_ && setStatusByte_ &&
           setStatusVariables_;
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
  void Fail(const char* function, int error) const { fail_(function, error); }
  void SetStatusByte(int statusByte) const { setStatusByte_(statusByte); }
  void SetStatusVariables(int ibsta, int iberr, int ibcnt, int ibcntl) const {
    setStatusVariables_(ibsta, iberr, ibcnt, ibcntl);
  }

 private:
  platform::DynamicLibrary library_;
  decltype(&FakeGpibReset) reset_ = nullptr;
  decltype(&FakeGpibCallCount) callCount_ = nullptr;
  decltype(&FakeGpibCall) call_ = nullptr;
  decltype(&FakeGpibAddResponse) addResponse_ = nullptr;
  decltype(&FakeGpibFail) fail_ = nullptr;
  decltype(&FakeGpibSetStatusByte) setStatusByte_ = nullptr;
  decltype(&FakeGpibSetStatusVariables) setStatusVariables_ = nullptr;
};

}  // namespace testing_support
