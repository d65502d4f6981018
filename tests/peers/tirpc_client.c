/* Independent ONC RPC client for interoperability tests: it is built only
 * against the platform's RPC library, never against this project's runtime
 * (the routine names are the same, so the two cannot share a process).
 * Each call prints one line: "ok <size>" when the reply decoded (and, for
 * echo calls, matched what was sent), else "err <status> <low> <high> <text>". */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Exits with status 2, so bad arguments are told apart from failed calls, which exit with 1. */
static void usage(void)
{
    fprintf(stderr,
            "usage: tirpc_client -h host -p port -t tcp|udp -P prog -V vers -c proc\n"
            "       [-a null|unix] [-s sendsize] [-r recvsize] [-m echo|void|junk]\n"
            "       [-T seconds] size...\n"
            "  echo: sends counted opaque bytes of each size and expects them back\n"
            "  void: sends no arguments and decodes no results (one call)\n"
            "  junk: sends one unit that cannot decode as counted bytes (one call)\n");
    exit(2);
}

/* Argument codec for "junk": a length far beyond any payload, and nothing
 * after it, so a server decoding counted bytes must fail. */
static bool_t xdr_junk(XDR *x, void *p)
{
    (void)p;
    u_int n = 0xfffffff0u;
    return xdr_u_int(x, &n);
}

/* Encodes and decodes nothing; as the result codec it means no result bytes are read from a reply. */
static bool_t xdr_nothing(XDR *x, void *p)
{
    (void)x;
    (void)p;
    return TRUE;
}

/* Counted opaque bytes: in main the sent value's val comes from malloc, and the received one
   starts NULL so decoding allocates it and clnt_freeres releases it. */
struct blob {
    u_int len;
    char *val;
};

static bool_t xdr_blob(XDR *x, void *p)
{
    struct blob *b = p;
    return xdr_bytes(x, &b->val, &b->len, 0x7fffffffu);
}

/* Prints one line for a failed call and returns 1 for the failure count; the version range is
   printed only for mismatches, otherwise "0 0", e.g. version 3 against a server of versions 1 to 2
   gives "err 9 1 2 ...". */
static int report(CLIENT *cl, enum clnt_stat st)
{
    struct rpc_err e;
    clnt_geterr(cl, &e);
    unsigned long low = 0, high = 0;
    if (st == RPC_PROGVERSMISMATCH || st == RPC_VERSMISMATCH) {
        low = (unsigned long)e.re_vers.low;
        high = (unsigned long)e.re_vers.high;
    }
    char *text = clnt_sperror(cl, "call");
    /* The library's text may span lines; cutting at the first newline keeps one output line per
       call. */
    char *nl = strchr(text, '\n');
    if (nl)
        *nl = '\0';
    printf("err %d %lu %lu %s\n", (int)st, low, high, text);
    return 1;
}

int main(int argc, char **argv)
{
    const char *host = "127.0.0.1", *proto = "tcp", *auth = "null", *mode = "echo";
    int port = 0, sendsz = 0, recvsz = 0, secs = 30;
    unsigned long prog = 0, vers = 0, proc = 0;
    int c;
    while ((c = getopt(argc, argv, "h:p:t:P:V:c:a:s:r:m:T:")) != -1) {
        switch (c) {
        case 'h': host = optarg; break;
        case 'p': port = atoi(optarg); break;
        case 't': proto = optarg; break;
        /* Base 0 accepts hex program numbers such as 0x20000155 as well as decimal. */
        case 'P': prog = strtoul(optarg, NULL, 0); break;
        case 'V': vers = strtoul(optarg, NULL, 0); break;
        case 'c': proc = strtoul(optarg, NULL, 0); break;
        case 'a': auth = optarg; break;
        case 's': sendsz = atoi(optarg); break;
        case 'r': recvsz = atoi(optarg); break;
        case 'm': mode = optarg; break;
        case 'T': secs = atoi(optarg); break;
        default: usage();
        }
    }
    /* Only port and program are required; version and procedure may be 0. */
    if (port <= 0 || prog == 0)
        usage();

    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons((unsigned short)port);
    /* The host must be a numeric IPv4 address; names are not resolved. */
    if (inet_pton(AF_INET, host, &sin.sin_addr) != 1)
        usage();

    int sock = RPC_ANYSOCK;
    CLIENT *cl;
    struct timeval tmo = {secs, 0};
    if (strcmp(proto, "udp") == 0) {
        /* A UDP request is resent every second until the whole timeout runs out. */
        struct timeval retry = {1, 0};
        cl = clntudp_bufcreate(&sin, prog, vers, retry, &sock,
                               sendsz ? (u_int)sendsz : UDPMSGSIZE,
                               recvsz ? (u_int)recvsz : UDPMSGSIZE);
    } else {
        /* Sizes of 0 let the library choose its default buffer sizes. */
        cl = clnttcp_create(&sin, prog, vers, &sock, (u_int)sendsz, (u_int)recvsz);
    }
    if (cl == NULL) {
        char *text = clnt_spcreateerror("create");
        char *nl = strchr(text, '\n');
        if (nl)
            *nl = '\0';
        /* A create failure prints "create-err" instead of "err", so a caller can tell an
           unreachable server from an error reply. */
        printf("create-err %d %s\n", (int)rpc_createerr.cf_stat, text);
        return 1;
    }
    if (strcmp(auth, "unix") == 0) {
        /* Replaces the default AUTH_NULL credential, destroying the old one first. */
        auth_destroy(cl->cl_auth);
        cl->cl_auth = authunix_create_default();
    }
    clnt_control(cl, CLSET_TIMEOUT, (char *)&tmo);

    int failures = 0;
    if (strcmp(mode, "void") == 0 || strcmp(mode, "junk") == 0) {
        xdrproc_t args = strcmp(mode, "void") == 0 ? (xdrproc_t)xdr_nothing : (xdrproc_t)xdr_junk;
        /* One call only; size arguments are ignored and success prints "ok 0". */
        enum clnt_stat st = clnt_call(cl, proc, args, NULL, (xdrproc_t)xdr_nothing, NULL, tmo);
        if (st == RPC_SUCCESS)
            printf("ok 0\n");
        else
            failures += report(cl, st);
    } else {
        for (int i = optind; i < argc; i++) {
            u_int n = (u_int)strtoul(argv[i], NULL, 0);
            /* A 0-byte request still gets a 1-byte buffer, so val is never NULL. */
            struct blob in = {n, malloc(n ? n : 1)};
            for (u_int k = 0; k < n; k++)
                in.val[k] = (char)(k * 7 + (k >> 8) + 1);
            struct blob out = {0, NULL};
            enum clnt_stat st = clnt_call(cl, proc, (xdrproc_t)xdr_blob, (char *)&in,
                                          (xdrproc_t)xdr_blob, (char *)&out, tmo);
            if (st != RPC_SUCCESS) {
                failures += report(cl, st);
            } else if (out.len != n || (n && memcmp(out.val, in.val, n) != 0)) {
                printf("mismatch %u %u\n", n, out.len);
                failures++;
            } else {
                printf("ok %u\n", n);
            }
            /* Frees the decoded reply after every call, failed or not. */
            clnt_freeres(cl, (xdrproc_t)xdr_blob, (char *)&out);
            free(in.val);
        }
    }
    fflush(stdout);
    auth_destroy(cl->cl_auth);
    clnt_destroy(cl);
    return failures ? 1 : 0;
}
