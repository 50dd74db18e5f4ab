// A system resolver that hangs, for running a program under test with
// LD_PRELOAD: a lookup of any name under "slow.invalid" (a domain that never
// exists) blocks for a minute, as a lookup does whose name servers never
// answer, and then fails; a lookup of any name under "unknown.invalid" fails
// at once as for a name that does not exist (EAI_NONAME), without asking a
// name server; every other lookup goes to the real getaddrinfo.
//
// When the environment names a file in SCANNER_SLOW_RESOLVER_MARK, each
// lookup that is about to block first appends the name and a line feed to it,
// so that a test knows for sure the program is waiting in the resolver.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

constexpr std::string_view SLOW_DOMAIN = "slow.invalid";
constexpr std::string_view UNKNOWN_DOMAIN = "unknown.invalid";
constexpr std::time_t BLOCK_SECONDS = 60;

// Whether `name` is `domain` or a name under it.
bool is_under(std::string_view name, std::string_view domain) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name == domain) return true;
    return name.size() > domain.size() && name.ends_with(domain) &&
           name[name.size() - domain.size() - 1] == '.';
}

void mark_blocked(const char* name) {
    const char* path = std::getenv("SCANNER_SLOW_RESOLVER_MARK");
    if (path == nullptr || *path == '\0') return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string_view line(name);
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    written = ::write(fd, "\n", 1);
    ::close(fd);
}

void block() {
    timespec left{BLOCK_SECONDS, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

using GetaddrinfoFunction = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    if (node != nullptr && is_under(node, UNKNOWN_DOMAIN)) return EAI_NONAME;
    if (node != nullptr && is_under(node, SLOW_DOMAIN)) {
        mark_blocked(node);
        block();
        return EAI_AGAIN;
    }
    static const auto real = reinterpret_cast<GetaddrinfoFunction>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (real == nullptr) return EAI_SYSTEM;
    return real(node, service, hints, result);
}
