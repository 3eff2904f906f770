/* One "*IDN?" through liblxi, the way a VXI-11 client of its own finds an instrument: the
 * portmapper on port 111 of HOST gives the core channel's port. Prints the answer; exit 0 when one
 * came. Linked with libtirpc, so that the portmapper is asked as libtirpc asks (rpcbind versions 4
 * and 3 first).
 *
 *   lxi_query HOST
 */
#include <lxi.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: lxi_query HOST\n");
    return 2;
  }
  char answer[256];
  lxi_init();
  const int device = lxi_connect(argv[1], 0, "inst0", 2000, VXI11);
  if (device < 0) {
    fprintf(stderr, "lxi_connect %s failed\n", argv[1]);
    return 1;
  }
  if (lxi_send(device, "*IDN?", 5, 2000) != 5) return 1;
  const int received = lxi_receive(device, answer, sizeof answer - 1, 2000);
  if (received <= 0) return 1;
  answer[received] = '\0';
  printf("%s", answer);
  lxi_disconnect(device);
  return 0;
}
