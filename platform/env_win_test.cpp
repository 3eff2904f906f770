/*
 * Tests the Windows Env's waits against a loopback UDP socket bound to a port the system picks and
 * connected to that same address, so a byte it sends arrives on itself and makes it readable. The
 * tests expect WaitUntil to wait its whole time unless the cancel socket is readable. They expect
 * Poll to mark which of two sockets has data, and Receive to give -1 with EAGAIN when its time
 * runs out and the byte once one is sent.
 */
#include <errno.h>

#include <chrono>

#include "gtest/gtest.h"
#include "platform/env.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// A loopback datagram socket sent to itself: readable once a byte is sent, as a cancel signal is.
class SelfSocket {
 public:
  SelfSocket() {
    // Without Winsock started no socket can be made; socket_ stays INVALID_SOCKET and each test
    // stops at its ASSERT_NE.
    if (!StartSockets()) return;
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    // Port 0 in the zeroed address lets bind pick a free port; getsockname writes the chosen port
    // back into the same address, so connect aims the socket at itself. Any failing step closes
    // it.
    if (socket_ == INVALID_SOCKET || bind(socket_, any, length) != 0 ||
        getsockname(socket_, any, &length) != 0 || connect(socket_, any, length) != 0) {
      Close();
    }
  }
  ~SelfSocket() { Close(); }
  SocketHandle handle() const { return socket_; }
  bool Signal() { return send(socket_, "x", 1, 0) == 1; }

 private:
  void Close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  SOCKET socket_ = INVALID_SOCKET;
};

TEST(Env, WaitUntilWaitsItsTimeUnlessTheCancelSocketIsReadable) {
  SelfSocket cancel;
  ASSERT_NE(cancel.handle(), kNoSocket);
  Env& env = DefaultEnv();

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(env.WaitUntil(env.SteadyNow() + milliseconds(60), cancel.handle()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(60));
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(env.WaitUntil(env.SteadyNow() + milliseconds(30), kNoSocket));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));

  ASSERT_TRUE(cancel.Signal());
  start = std::chrono::steady_clock::now();
  // The byte sent above is still unread, so this wait of 20 seconds is expected to end at once
  // with false; the bound of 10 seconds leaves room for a slow machine.
  EXPECT_FALSE(env.WaitUntil(env.SteadyNow() + std::chrono::seconds(20), cancel.handle()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Env, PollTellsWhichSocketIsReadable) {
  SelfSocket quiet;
  SelfSocket ready;
  ASSERT_NE(quiet.handle(), kNoSocket);
  ASSERT_NE(ready.handle(), kNoSocket);
  Env& env = DefaultEnv();
  pollfd sockets[2] = {{quiet.handle(), POLLIN, 0}, {ready.handle(), POLLIN, 0}};
  EXPECT_EQ(env.Poll(sockets, 2, 20), 0) << "nothing to read yet: the time runs out";

  ASSERT_TRUE(ready.Signal());
  EXPECT_EQ(env.Poll(sockets, 2, 5000), 1);
  EXPECT_EQ(sockets[0].revents, 0);
  EXPECT_TRUE(sockets[1].revents & POLLIN);
}

TEST(Env, ReceiveWaitsForBytesAndTellsWhenTheTimeRanOut) {
  SelfSocket socket;
  ASSERT_NE(socket.handle(), kNoSocket);
  Env& env = DefaultEnv();
  ReceiveState state;
  char byte = 0;
  errno = 0;
  // No byte has been sent yet, so after 20 ms the receive is expected to give -1 with errno set to
  // EAGAIN.
  EXPECT_EQ(env.Receive(socket.handle(), &byte, 1, 20, state), -1);
  EXPECT_EQ(errno, EAGAIN);

  ASSERT_TRUE(socket.Signal());
  EXPECT_EQ(env.Receive(socket.handle(), &byte, 1, 5000, state), 1);
  EXPECT_EQ(byte, 'x');
}

}  // namespace
}  // namespace platform
