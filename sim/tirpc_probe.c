/* tirpc_probe: asks the simulated bench's portmapper and core channel through libtirpc, a client
 * library nobody here wrote, and checks every answer. Prints one line per step; exit 0 when every
 * step passed, 1 at the first that did not.
 *
 *   tirpc_probe direct HOST PORTMAPPER_PORT CORE_PORT
 *     rpcbind at an explicit port (libtirpc's own lookups always ask port 111): GETADDR over TCP
 *     and UDP, GETPORT over UDP, DUMP of versions 2 and 4, GETTIME, the version range, then the
 *     core channel at the address GETADDR named: NULL, create_link, destroy_link.
 *   tirpc_probe standard HOST CORE_PORT
 *     the library's ordinary path through port 111: rpcb_getaddr, rpcb_getmaps, rpcb_gettime,
 *     clnt_create over "tcp" with create_link and destroy_link, and "udp", where the core channel
 *     is not registered.
 */
#include <arpa/inet.h>
#include <rpc/rpc.h>
/* after rpc.h, which declares what these use */
#include <rpc/pmap_prot.h>
#include <rpc/rpcb_prot.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The program and version under which the core channel is registered with the portmapper, followed
   by the procedure numbers of the two link calls used below. */
#define CORE_PROGRAM 0x0607AF
#define CORE_VERSION 1
#define CREATE_LINK 10
#define DESTROY_LINK 23

/* The total timeout of every clnt_call in both modes, 5 s per call. */
static struct timeval timeout = {5, 0};

/* Ends the probe with status 1 at the first failure, without freeing what earlier steps allocated. */
static void fail(const char* step, const char* why) {
  printf("FAILED %s: %s\n", step, why);
  exit(1);
}

static void passed(const char* step, const char* detail) { printf("ok %s: %s\n", step, detail); }

/* The field order follows the order in which xdr_create_link_parms encodes the fields; the wire
   format depends on that order, not on the struct layout. */
struct create_link_parms {
  int client_id;
  bool_t lock_device;
  u_int lock_timeout;
  char* device;
};

struct create_link_resp {
  int error;
  int lid;
  u_short abort_port;
  u_int max_recv_size;
};

/* Each xdr_ call runs only if the previous one succeeded, and the same routine both encodes and
   decodes. ~0u sets no length limit on the device string. */
static bool_t xdr_create_link_parms(XDR* xdrs, struct create_link_parms* p) {
  return xdr_int(xdrs, &p->client_id) && xdr_bool(xdrs, &p->lock_device) &&
         xdr_u_int(xdrs, &p->lock_timeout) && xdr_string(xdrs, &p->device, ~0u);
}

/* Decodes the four reply fields in wire order; a reply that does not decode makes clnt_call report
   a failure. */
static bool_t xdr_create_link_resp(XDR* xdrs, struct create_link_resp* r) {
  return xdr_int(xdrs, &r->error) && xdr_int(xdrs, &r->lid) && xdr_u_short(xdrs, &r->abort_port) &&
         xdr_u_int(xdrs, &r->max_recv_size);
}

/* NULL, create_link "inst0", destroy_link on a client of the core channel. */
static void use_core_channel(CLIENT* core, const char* how) {
  char step[96];
  snprintf(step, sizeof step, "core channel %s", how);
  /* NULLPROC with void arguments and results checks that the program answers at all before any
     link is made. */
  if (clnt_call(core, NULLPROC, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, timeout) !=
      RPC_SUCCESS) {
    fail(step, clnt_sperror(core, "NULL"));
  }
  /* The client id is arbitrary, and "inst0" names the device of the link. No lock is asked for, so
     the lock timeout is unused. */
  struct create_link_parms parms = {4711, FALSE, 0, "inst0"};
  struct create_link_resp link;
  /* Zeroed so that the fields printed later hold defined values. */
  memset(&link, 0, sizeof link);
  if (clnt_call(core, CREATE_LINK, (xdrproc_t)xdr_create_link_parms, (char*)&parms,
                (xdrproc_t)xdr_create_link_resp, (char*)&link, timeout) != RPC_SUCCESS) {
    fail(step, clnt_sperror(core, "create_link"));
  }
  /* The RPC can succeed while the device refuses the link, so a nonzero error field counts as a
     failure. */
  if (link.error != 0) fail(step, "create_link answered an error");
  /* Starts nonzero so that only an error field decoded as 0 counts as success. */
  int error = -1;
  /* destroy_link takes the lid from create_link and answers a single int error. */
  if (clnt_call(core, DESTROY_LINK, (xdrproc_t)xdr_int, (char*)&link.lid, (xdrproc_t)xdr_int,
                (char*)&error, timeout) != RPC_SUCCESS ||
      error != 0) {
    fail(step, "destroy_link");
  }
  char detail[96];
  snprintf(detail, sizeof detail, "NULL, create_link (lid %d, maxRecvSize %u), destroy_link",
           link.lid, link.max_recv_size);
  passed(step, detail);
}

/* Reads the port from a netbuf holding an IPv4 sockaddr_in and returns it in host byte order;
   every address in this probe is IPv4. */
static u_short port_of(const struct netbuf* address) {
  return ntohs(((const struct sockaddr_in*)address->buf)->sin_port);
}

/* Frees both the buffer and the netbuf itself; a NULL netbuf is ignored. */
static void free_netbuf(struct netbuf* address) {
  if (address == NULL) return;
  free(address->buf);
  free(address);
}

/* The universal address that GETADDR names; the caller frees it. */
static char* get_addr(CLIENT* rpcbind, u_long program, u_long version, const char* step) {
  /* Asks for the "tcp" netid, with empty address and owner fields in the request. */
  rpcb parms = {program, version, "tcp", "", ""};
  /* Because the pointer starts as NULL, xdr_wrapstring allocates the answer string, which is why
     the caller must free it. */
  char* address = NULL;
  if (clnt_call(rpcbind, RPCBPROC_GETADDR, (xdrproc_t)xdr_rpcb, (char*)&parms,
                (xdrproc_t)xdr_wrapstring, (char*)&address, timeout) != RPC_SUCCESS) {
    fail(step, clnt_sperror(rpcbind, "GETADDR"));
  }
  return address;
}

/* Each step reuses what the earlier ones found. The v4 TCP client serves GETADDR, DUMP, GETTIME
   and the version check before it is destroyed, and the UDP client is switched from version 3 to
   version 2. The core channel is finally reached at the address GETADDR gave, never through port
   111. */
static int direct(const char* host, int portmapper_port, int core_port) {
  struct sockaddr_in portmapper;
  memset(&portmapper, 0, sizeof portmapper);
  portmapper.sin_family = AF_INET;
  /* The port goes into sockaddr_in in network byte order. */
  portmapper.sin_port = htons((u_short)portmapper_port);
  if (inet_pton(AF_INET, host, &portmapper.sin_addr) != 1)
    fail("arguments", "HOST must be an IPv4 address");
  /* uaddr2taddr needs this to turn universal addresses into netbufs, and clnt_tli_create needs it
     for the transport. */
  struct netconfig* tcp = getnetconfigent("tcp");
  if (tcp == NULL) fail("netconfig", "no \"tcp\" in /etc/netconfig");
  char detail[256];

  /* Version 4 over TCP: the core channel's universal address. */
  int socket = RPC_ANYSOCK;
  /* Passing an address with an explicit port keeps the library from looking up rpcbind at port
     111. Send and receive sizes of 0 take the library's defaults. */
  CLIENT* rpcbind = clnttcp_create(&portmapper, RPCBPROG, RPCBVERS4, &socket, 0, 0);
  if (rpcbind == NULL) fail("rpcbind v4 over tcp", clnt_spcreateerror("clnttcp_create"));
  char* core_address = get_addr(rpcbind, CORE_PROGRAM, CORE_VERSION, "GETADDR v4 tcp");
  /* A universal address ends in the port's two bytes: "127.0.0.1.4.1" is port 4 × 256 + 1 = 1025,
     which must equal CORE_PORT. */
  struct netbuf* core = uaddr2taddr(tcp, core_address);
  if (core == NULL || port_of(core) != core_port) fail("GETADDR v4 tcp", core_address);
  snprintf(detail, sizeof detail, "core channel at %s", core_address);
  passed("GETADDR v4 tcp", detail);

  /* Version 4 DUMP names the same address for the core channel. */
  rpcblist_ptr list = NULL;
  /* list starts as NULL so that XDR builds the whole list; xdr_free below releases it. */
  if (clnt_call(rpcbind, RPCBPROC_DUMP, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_rpcblist_ptr,
                (char*)&list, timeout) != RPC_SUCCESS) {
    fail("DUMP v4", clnt_sperror(rpcbind, "DUMP"));
  }
  /* entries is kept for the version 2 DUMP, which must list the same number of mappings. */
  int entries = 0, core_listed = 0;
  for (rpcblist_ptr entry = list; entry != NULL; entry = entry->rpcb_next) {
    ++entries;
    /* An entry counts only if its program, netid and universal address all match, so the core
       channel must appear exactly once over TCP at the GETADDR address. */
    core_listed += entry->rpcb_map.r_prog == CORE_PROGRAM &&
                   strcmp(entry->rpcb_map.r_netid, "tcp") == 0 &&
                   strcmp(entry->rpcb_map.r_addr, core_address) == 0;
  }
  if (core_listed != 1) fail("DUMP v4", "the core channel is not listed once");
  snprintf(detail, sizeof detail, "%d entries, the core channel once", entries);
  passed("DUMP v4", detail);
  xdr_free((xdrproc_t)xdr_rpcblist_ptr, (char*)&list);

  /* GETTIME: the portmapper's clock. */
  u_int seconds = 0;
  if (clnt_call(rpcbind, RPCBPROC_GETTIME, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_u_int,
                (char*)&seconds, timeout) != RPC_SUCCESS) {
    fail("GETTIME v4", clnt_sperror(rpcbind, "GETTIME"));
  }
  /* Both clocks are read as seconds since the epoch, and a difference of up to 5 s either way
     passes. */
  if (labs((long)seconds - (long)time(NULL)) > 5)
    fail("GETTIME v4", "more than 5 s off this clock");
  passed("GETTIME v4", "within 5 s of this clock");

  /* A version beyond the ones served: the library reads the range from PROG_MISMATCH. */
  u_long too_new = 5;
  /* CLSET_VERS changes only the version this client sends; the connection stays open. */
  clnt_control(rpcbind, CLSET_VERS, (char*)&too_new);
  /* A server that lacks version 5 replies with PROG_MISMATCH, which clnt_call reports as
     RPC_PROGVERSMISMATCH. */
  if (clnt_call(rpcbind, NULLPROC, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, timeout) !=
      RPC_PROGVERSMISMATCH) {
    fail("version 5", "no PROG_MISMATCH");
  }
  struct rpc_err error;
  /* clnt_geterr fills re_vers with the lowest and highest versions that the reply named. */
  clnt_geterr(rpcbind, &error);
  if (error.re_vers.low != 2 || error.re_vers.high != 4)
    fail("version 5", "the range is not 2 to 4");
  passed("version 5", "PROG_MISMATCH, versions 2 to 4");
  /* The client is left at version 5, so it is destroyed here rather than reused. */
  clnt_destroy(rpcbind);

  /* Version 3 over UDP: the core channel has no UDP address, the portmapper has one. */
  socket = RPC_ANYSOCK;
  /* Over UDP the library resends the call every second until the 5 s call timeout passes. */
  struct timeval retry = {1, 0};
  /* RPCBVERS is rpcbind version 3. */
  rpcbind = clntudp_create(&portmapper, RPCBPROG, RPCBVERS, retry, &socket);
  if (rpcbind == NULL) fail("rpcbind v3 over udp", clnt_spcreateerror("clntudp_create"));
  char* none = get_addr(rpcbind, CORE_PROGRAM, CORE_VERSION, "GETADDR v3 udp");
  if (strcmp(none, "") != 0) fail("GETADDR v3 udp", "the core channel has a UDP address");
  /* Asking the portmapper for its own version 4 registration checks that version 3 answers with
     the port given on the command line. */
  char* self = get_addr(rpcbind, RPCBPROG, RPCBVERS4, "GETADDR v3 udp");
  struct netbuf* self_address = uaddr2taddr(tcp, self);
  if (self_address == NULL || port_of(self_address) != portmapper_port)
    fail("GETADDR v3 udp", self);
  snprintf(detail, sizeof detail, "core channel \"\", portmapper %s", self);
  passed("GETADDR v3 udp", detail);
  /* Both strings came from get_addr and the netbuf from uaddr2taddr. core and core_address stay
     until the end because the core channel step still needs them. */
  free(none);
  free(self);
  free_netbuf(self_address);

  /* Version 2 over UDP: GETPORT and DUMP. */
  u_long version2 = PMAPVERS;
  /* The same UDP client now speaks portmapper version 2, whose mappings hold only program,
     version, protocol and port. */
  clnt_control(rpcbind, CLSET_VERS, (char*)&version2);
  struct pmap mapping = {CORE_PROGRAM, CORE_VERSION, IPPROTO_TCP, 0};
  u_short port = 0;
  if (clnt_call(rpcbind, PMAPPROC_GETPORT, (xdrproc_t)xdr_pmap, (char*)&mapping,
                (xdrproc_t)xdr_u_short, (char*)&port, timeout) != RPC_SUCCESS) {
    fail("GETPORT v2 udp", clnt_sperror(rpcbind, "GETPORT"));
  }
  if (port != core_port) fail("GETPORT v2 udp", "not the core channel's port");
  struct pmaplist* maps = NULL;
  if (clnt_call(rpcbind, PMAPPROC_DUMP, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_pmaplist,
                (char*)&maps, timeout) != RPC_SUCCESS) {
    fail("DUMP v2 udp", clnt_sperror(rpcbind, "DUMP"));
  }
  int mappings = 0;
  /* Reset and reused, while entries still holds the count from the version 4 DUMP. */
  core_listed = 0;
  for (struct pmaplist* m = maps; m != NULL; m = m->pml_next) {
    ++mappings;
    /* Version 2 mappings carry no universal address, so the core channel is recognized by program
       and port. */
    core_listed += m->pml_map.pm_prog == CORE_PROGRAM && m->pml_map.pm_port == (u_long)core_port;
  }
  if (mappings != entries || core_listed != 1) fail("DUMP v2 udp", "not the mappings of DUMP v4");
  snprintf(detail, sizeof detail, "GETPORT %u, DUMP %d mappings", port, mappings);
  passed("v2 udp", detail);
  xdr_free((xdrproc_t)xdr_pmaplist, (char*)&maps);
  clnt_destroy(rpcbind);

  /* The core channel at the address version 4 named. */
  CLIENT* channel = clnt_tli_create(RPC_ANYFD, tcp, core, CORE_PROGRAM, CORE_VERSION, 0, 0);
  if (channel == NULL) fail("core channel", clnt_spcreateerror("clnt_tli_create"));
  use_core_channel(channel, "at the GETADDR address");
  clnt_destroy(channel);
  /* Freed only after the client is gone, since the client was created from core. */
  free(core_address);
  free_netbuf(core);
  freenetconfigent(tcp);
  return 0;
}

/* The same kinds of checks through libtirpc's own lookups, all of which contact rpcbind on port
   111 of HOST, so this mode works only where the portmapper listens there. */
static int standard(const char* host, int core_port) {
  struct netconfig* tcp = getnetconfigent("tcp");
  if (tcp == NULL) fail("netconfig", "no \"tcp\" in /etc/netconfig");
  char detail[256];
  /* rpcb_getaddr writes into storage the caller owns. The stack sockaddr_in and maxlen bound what
     it may write, and len starts at 0. */
  struct netbuf address;
  struct sockaddr_in storage;
  address.buf = (char*)&storage;
  address.maxlen = sizeof storage;
  address.len = 0;
  if (!rpcb_getaddr(CORE_PROGRAM, CORE_VERSION, tcp, &address, host)) {
    /* Failures of rpcb_getaddr are recorded in rpc_createerr, which clnt_spcreateerror formats. */
    fail("rpcb_getaddr tcp", clnt_spcreateerror("rpcb_getaddr"));
  }
  if (port_of(&address) != core_port) fail("rpcb_getaddr tcp", "not the core channel's port");
  snprintf(detail, sizeof detail, "port %u", port_of(&address));
  passed("rpcb_getaddr tcp", detail);

  /* A NULL list, as on failure, leaves core_listed at 0 and fails the step. Here an entry counts
     by program alone, for any netid, so a second registration of the core channel would also fail. */
  rpcblist* maps = rpcb_getmaps(tcp, host);
  int core_listed = 0;
  for (rpcblist* m = maps; m != NULL; m = m->rpcb_next)
    core_listed += m->rpcb_map.r_prog == CORE_PROGRAM;
  if (core_listed != 1) fail("rpcb_getmaps", "the core channel is not listed once");
  passed("rpcb_getmaps", "the core channel once");
  xdr_free((xdrproc_t)xdr_rpcblist_ptr, (char*)&maps);

  time_t now = 0;
  /* rpcb_gettime must both return a time and be within the same 5 s tolerance as in direct mode. */
  if (!rpcb_gettime(host, &now) || labs((long)(now - time(NULL))) > 5)
    fail("rpcb_gettime", "no time or far off");
  passed("rpcb_gettime", "within 5 s of this clock");

  /* clnt_create looks up the address through port 111 and connects over TCP. */
  CLIENT* core = clnt_create(host, CORE_PROGRAM, CORE_VERSION, "tcp");
  if (core == NULL) fail("clnt_create tcp", clnt_spcreateerror("clnt_create"));
  use_core_channel(core, "by clnt_create tcp");
  clnt_destroy(core);

  core = clnt_create(host, CORE_PROGRAM, CORE_VERSION, "udp");
  /* The core channel has no UDP registration, so clnt_create must fail, and the reason it leaves
     in rpc_createerr must be that the program is not registered, not some other error. */
  if (core != NULL) fail("clnt_create udp", "made a client for a program that has no UDP address");
  if (rpc_createerr.cf_stat != RPC_PROGNOTREGISTERED)
    fail("clnt_create udp", clnt_spcreateerror("clnt_create"));
  passed("clnt_create udp", "program not registered");
  freenetconfigent(tcp);
  return 0;
}

int main(int argc, char** argv) {
  /* atoi turns a non-numeric port into 0, which fails a later step instead of being rejected here.
     Exit status: 0 when every step passed, 1 when a step failed, 2 for wrong arguments. */
  if (argc == 5 && strcmp(argv[1], "direct") == 0)
    return direct(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (argc == 4 && strcmp(argv[1], "standard") == 0) return standard(argv[2], atoi(argv[3]));
  fprintf(stderr,
          "usage: tirpc_probe direct HOST PORTMAPPER_PORT CORE_PORT | standard HOST CORE_PORT\n");
  return 2;
}
