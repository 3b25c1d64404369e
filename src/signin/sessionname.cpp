#include "signin/sessionname.h"

namespace {

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '_' || c == '-' || c == '@' || c == '+';
}

// A session named like another one's lock file would take that file for its folder, and a
// forget of it would delete the other session's lock.
bool endsWithLockSuffix(const std::string &name)
{
    constexpr std::size_t suffixBytes = sizeof(kSessionLockSuffix) - 1;
    return name.size() >= suffixBytes
        && name.compare(name.size() - suffixBytes, suffixBytes, kSessionLockSuffix) == 0;
}

} // namespace

bool isValidSessionName(const std::string &name)
{
    if (name.empty() || name.size() > kMaxSessionNameBytes || name[0] == '.' || name[0] == '-'
        || endsWithLockSuffix(name))
        return false;
    for (const char c : name) {
        if (!isNameCharacter(c))
            return false;
    }
    return true;
}
