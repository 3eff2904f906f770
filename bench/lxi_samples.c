/* One "*IDN?" query through liblxi (VXI-11), timed again and again, for bench/peers.sh. liblxi
 * finds the core channel through the portmapper on port 111 of HOST. Prints one time per query
 * in microseconds, one a line, after a warm-up.
 *
 *   lxi_samples HOST COUNT [QUERY [SETUP]]
 *
 * QUERY replaces "*IDN?"; SETUP is sent once before (such as the service password).
 */
#include <lxi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define WARM_UP 50

static const char* text = "*IDN?";

static int query(int device) {
  char answer[256];
  const int length = (int)strlen(text);
  if (lxi_send(device, text, length, 2000) != length) return 0;
  return lxi_receive(device, answer, sizeof answer, 2000) > 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: lxi_samples HOST COUNT [QUERY [SETUP]]\n");
    return 2;
  }
  if (argc > 3) text = argv[3];
  lxi_init();
  const int device = lxi_connect(argv[1], 0, "inst0", 2000, VXI11);
  if (device < 0) {
    fprintf(stderr, "lxi_connect %s failed\n", argv[1]);
    return 1;
  }
  if (argc > 4 && lxi_send(device, argv[4], (int)strlen(argv[4]), 2000) != (int)strlen(argv[4])) {
    return 1;
  }
  for (int i = 0; i < WARM_UP; ++i) {
    if (!query(device)) return 1;
  }
  const int count = atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (!query(device)) return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.2f\n",
           (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3);
  }
  lxi_disconnect(device);
  return 0;
}
