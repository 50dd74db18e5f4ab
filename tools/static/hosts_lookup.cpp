// Host names in the fully static programs: through /etc/hosts and DNS only.
// The static C library has those two lookups built in, but for any other
// module the machine's nsswitch.conf names (myhostname, mdns, resolve, sss,
// ...) it would load that module's shared library, built for the machine's
// own C library, into this process, which can crash it (SIGFPE was seen on
// the first lookup of a name not in /etc/hosts). Pinning the hosts database
// to "files dns" before main keeps every lookup inside the program; names
// that only such a module knows do not resolve. The user and group databases
// are pinned to their files for the same reason: the programs never look a
// user up, but GnuTLS can (getpwuid_r, for its per-user configuration path).
#include <nss.h>

namespace {

[[gnu::constructor]] void pin_name_lookups() {
    __nss_configure_lookup("hosts", "files dns");
    __nss_configure_lookup("passwd", "files");
    __nss_configure_lookup("group", "files");
}

}  // namespace
