// One query ("*IDN?" unless QUERY is given) timed again and again, for bench/peers.sh: through
// the bus layer against a running dxq-sim, after SETUP (a command sent once, such as the service
// password), or the floor, the same bytes as one or two plain TCP request-answer round trips on
// loopback. Prints one time per query in microseconds, one a line, after a warm-up.
//
//   idn_samples bus HOST:PORT COUNT [QUERY [SETUP]]
//   idn_samples floor ROUND_TRIPS ANSWER_LENGTH COUNT [QUERY]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/plain_tcp_echo.h"
#include "bus/bus.h"
#include "bus/lan.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kIdentity = "*IDN?";
constexpr int kWarmUp = 50;

template <class Query>
int Sample(int count, Query query) {
  for (int i = 0; i < kWarmUp; ++i) {
    if (!query()) return 1;
  }
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!query()) return 1;
    std::printf("%.2f\n", std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "bus" && argc >= 4 && argc <= 6) {
    const std::string query = argc > 4 ? argv[4] : kIdentity;
    const std::string address = std::string("device://lan/") + argv[2];
    const int handle = bus::BusOpen(address.c_str());
    if (handle < 0 || (bus::GetStatusWords().ibsta & bus::kErr) != 0) {
      std::fprintf(stderr, "cannot open %s\n", address.c_str());
      return 1;
    }
    if (argc > 5)
      bus::BusWrite(handle, argv[5], static_cast<int>(std::string_view(argv[5]).size()));
    const int status = Sample(std::atoi(argv[3]), [handle, &query] {
      char answer[256];
      bus::BusWrite(handle, query.data(), static_cast<int>(query.size()));
      bus::BusRead(handle, answer, sizeof answer);
      return (bus::GetStatusWords().ibsta & bus::kErr) == 0;
    });
    bus::BusOnline(handle, 0);
    bus::lan::LanCloseAll();
    return status;
  }
  if (mode == "floor" && (argc == 5 || argc == 6)) {
    const int roundTrips = std::atoi(argv[2]);
    bench::PlainTcpEcho echo(argc > 5 ? argv[5] : kIdentity,
                             std::string(static_cast<std::size_t>(std::atoi(argv[3])), 'x'));
    if (!echo.ok()) return 1;
    return Sample(std::atoi(argv[4]), [&] {
      for (int i = 0; i < roundTrips; ++i) {
        if (!echo.Query()) return false;
      }
      return true;
    });
  }
  std::fprintf(stderr,
               "usage: idn_samples bus HOST:PORT COUNT [QUERY [SETUP]] | "
               "floor ROUND_TRIPS ANSWER_LENGTH COUNT [QUERY]\n");
  return 2;
}
