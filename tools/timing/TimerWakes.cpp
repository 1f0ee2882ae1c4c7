// timer_wakes RATE: a thread that does nothing but sleep in ppoll with a timeout and wake RATE
// times a second, until it is killed. scripts/measure-timing runs it beside the program at the
// rate its main thread wakes, as part of the CPU floor: what this machine charges for the wakes
// alone, before any work is done in them.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  const double rate = argc == 2 ? std::atof(argv[1]) : 0;
  if (rate <= 0 || rate > 100000) {
    std::fprintf(stderr, "usage: timer_wakes RATE (wakes a second, above 0)\n");
    return 2;
  }
  const long ns = static_cast<long>(1e9 / rate);
  const timespec timeout{ns / 1000000000, ns % 1000000000};
  for (;;) ppoll(nullptr, 0, &timeout, nullptr);
}
