// Kept sessions: which names are taken, where and how they are kept on disk (private whatever
// the umask, one helper at a time), and the channel's "session", "silent" and forget.
#include "channel/guicalls.h"
#include "signin/helperstate.h"
#include "signin/sessionname.h"
#include "signin/sessionstore.h"
#include "signin/silentsignin.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::FakeGui;
using testsupport::runSession;

namespace {

// ---- Names -----------------------------------------------------------------------------------

struct NameCase {
    // Becomes the case's name in the test report, so it must be unique in the table and hold only
    // letters, digits and underscores, as googletest requires of parameter names.
    const char *label;
    // A std::string rather than a C string, so a case with an embedded NUL, such as "Nul" built
    // with an explicit length of 3, keeps every byte.
    std::string name;
    // What isValidSessionName must return for this name.
    bool valid;
};

// Read together, the cases give the rule: names of 1 to 64 bytes (64 a's pass, 65 fail) built from
// letters, digits and ".", "_", "-", "@", "+" pass, while space, slash, backslash, control
// characters, DEL and non-ASCII bytes fail. A leading "." or "-" fails, and so does a name shaped
// like another session's lock file. Each byte is judged, so a UTF-8 letter fails although it
// prints as one character.
const NameCase kNameCases[] = {
    {"Plain", "work", true},
    {"AllAllowedCharacters", "Alice.Smith_2-x@corp+1", true},
    {"SixtyFourBytes", std::string(64, 'a'), true},
    {"Empty", "", false},
    {"Dot", ".", false},
    {"DotDot", "..", false},
    {"Hidden", ".profile", false},
    {"OptionLike", "-rf", false},
    {"Slash", "a/b", false},
    {"ParentPath", "../x", false},
    {"Backslash", "a\\b", false},
    {"Space", "a b", false},
    {"Newline", "a\nb", false},
    {"Tab", "a\tb", false},
    {"Delete", "a\x7f", false},
    {"Nul", std::string("a\0b", 3), false},
    {"NonAscii", "k\xc3\xa4se", false},
    {"SixtyFiveBytes", std::string(65, 'a'), false},
    // Session "work" keeps its lock in "work.lock", beside its folder.
    {"AnotherSessionsLockFile", "work.lock", false},
    {"LockNotAtTheEnd", "work.lock.b", true},
};

// Empty fixture; it only gives TEST_P its parameter type.
class SessionName : public testing::TestWithParam<NameCase>
{
};

// One instance per table row; each compares the function's verdict with the row's expectation.
TEST_P(SessionName, IsTakenOnlyWhenItIsOneSafeFolderName)
{
    EXPECT_EQ(isValidSessionName(GetParam().name), GetParam().valid);
}

// The generator names each instance by its label, so a failure reads like
// "Table/SessionName.IsTakenOnlyWhenItIsOneSafeFolderName/DotDot" instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Table, SessionName, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase> &info) {
                             return std::string(info.param.label);
                         });

// The first argument plays XDG_DATA_HOME and the second HOME. An absolute first argument wins; a
// null, empty or relative one falls back to ".local/share" under the home folder. When that
// fallback is needed and the home is null or relative, the result is empty.
TEST(HelperDataFolder, FollowsXdgDataHomeThenHomeAndIgnoresRelativePaths)
{
    EXPECT_EQ(helperDataFolder("/x/data", "/home/u"), "/x/data/corvane-tavisk");
    EXPECT_EQ(helperDataFolder(nullptr, "/home/u"), "/home/u/.local/share/corvane-tavisk");
    EXPECT_EQ(helperDataFolder("", "/home/u"), "/home/u/.local/share/corvane-tavisk");
    // "data" does not start with "/", so it is treated as if it were unset.
    EXPECT_EQ(helperDataFolder("data", "/home/u"), "/home/u/.local/share/corvane-tavisk");
    // An empty result is what the registry takes as having no data folder, as the test that builds
    // one from std::string() shows.
    EXPECT_EQ(helperDataFolder(nullptr, "home"), "");
    EXPECT_EQ(helperDataFolder(nullptr, nullptr), "");
}

// ---- On disk ---------------------------------------------------------------------------------

int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    // Called by nftw for each entry. The walk is depth-first, so a folder is already empty when
    // its turn comes and remove() can delete files and folders alike. A nonzero return stops the
    // walk.
    return remove(path);
}

// A temporary folder, deleted with everything in it; the umask is 0 while it lives, so that
// every mode seen is the one the code chose.
class Scratch
{
public:
    // The umask is cleared before the folder is made; mkdtemp creates it with mode 0700 in any
    // case.
    Scratch()
    {
        // umask returns the previous mask, kept so the destructor can put it back.
        oldMask = umask(0);
        // Must be a writable array: mkdtemp replaces the six X's in place.
        char pattern[] = "/tmp/tavisk-sessions-XXXXXX";
        path = mkdtemp(pattern);
    }
    // Also runs after a failed ASSERT, since that leaves the test body by returning.
    ~Scratch()
    {
        // FTW_DEPTH visits children before their folder. FTW_PHYS reports a symbolic link as
        // itself, so links the tests plant pointing at /etc/passwd or at folders outside are
        // removed and their targets left alone. 16 caps the descriptors nftw keeps open.
        nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        umask(oldMask);
    }
    // The folder helperDataFolder would give for XDG_DATA_HOME set to path + "/data". Scratch does
    // not create it; tests either make it or let a claim make it.
    std::string data() const { return path + "/data/corvane-tavisk"; }

    std::string path;
    // Restored in the destructor, so the cleared umask lasts exactly as long as the Scratch.
    mode_t oldMask = 0;
};

// Permission bits of the path itself, with links not followed. The setuid, setgid and sticky bits
// are included so an unexpected one shows up.
mode_t modeOf(const std::string &path)
{
    struct stat info {
    };
    if (lstat(path.c_str(), &info) != 0)
        return 01000000; // no such path
    return info.st_mode & 07777;
}

// Uses lstat, so a dangling link counts as existing; the forget tests rely on this to see that a
// link itself was removed.
bool exists(const std::string &path)
{
    struct stat info {
    };
    return lstat(path.c_str(), &info) == 0;
}

// With Scratch's umask of 0 the mode passed is the mode asked for; any narrower result must come
// from the folder the file is made in.
void writeFile(const std::string &path, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    // An ASSERT in a helper returns only from the helper; the calling test carries on.
    ASSERT_GE(fd, 0) << path;
    // One byte, so every file has content to delete or to check.
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
}

// The data folder is made 0755 beforehand to show that a claim narrows a folder that already
// exists, while the XDG folder above it keeps 0755.
TEST(SessionStore, AClaimMakesPrivateFoldersAndLockWhateverTheUmask)
{
    Scratch scratch;
    // A data folder that an older run, or the person, left open to others is closed again.
    ASSERT_EQ(mkdir((scratch.path + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(scratch.data().c_str(), 0755), 0);
    SessionRegistry sessions(scratch.data());
    // The claim creates "sessions", the session folder and the lock file beside it in one call.
    ASSERT_EQ(sessions.claim("work"), SessionRegistry::Claim::Claimed);
    EXPECT_EQ(modeOf(scratch.data()), 0700u);
    EXPECT_EQ(modeOf(scratch.data() + "/sessions"), 0700u);
    EXPECT_EQ(modeOf(scratch.data() + "/sessions/work"), 0700u);
    EXPECT_EQ(modeOf(scratch.data() + "/sessions/work.lock"), 0600u);
    EXPECT_EQ(modeOf(scratch.path + "/data"), 0755u) << "the user's XDG folder is theirs";
    // What the engine writes afterwards is private from the first byte.
    writeFile(scratch.data() + "/sessions/work/Cookies", 0644);
    // The file was asked for with 0644 under a zero umask, yet comes out 0600, so the narrowing
    // comes from what the claim set up on the session folder.
    EXPECT_EQ(modeOf(scratch.data() + "/sessions/work/Cookies"), 0600u);
}

// Unlike the existing folder in the first claim test, folders that the claim itself has to create
// above the data folder get 0700.
TEST(SessionStore, MissingXdgFoldersAreMadeUserOnly)
{
    Scratch scratch;
    SessionRegistry sessions(scratch.path + "/a/b/corvane-tavisk");
    ASSERT_EQ(sessions.claim("work"), SessionRegistry::Claim::Claimed);
    EXPECT_EQ(modeOf(scratch.path + "/a"), 0700u);
    EXPECT_EQ(modeOf(scratch.path + "/a/b"), 0700u);
}

// Two registries in one process stand for two helpers: a claim is held by a registry object, not
// by the process.
TEST(SessionStore, OneHelperAtATimeAndTheSessionServesAgainAfterwards)
{
    Scratch scratch;
    // Held by pointer so that reset() can end the first registry in the middle of the test.
    auto first = std::make_unique<SessionRegistry>(scratch.data());
    SessionRegistry second(scratch.data());
    ASSERT_EQ(first->claim("work"), SessionRegistry::Claim::Claimed);
    // A second claim by the same holder succeeds rather than reporting the session as in use.
    EXPECT_EQ(first->claim("work"), SessionRegistry::Claim::Claimed) << "claimed once per run";
    EXPECT_EQ(second.claim("work"), SessionRegistry::Claim::InUse);
    EXPECT_EQ(second.claim("home"), SessionRegistry::Claim::Claimed) << "sessions are separate";
    // Forget is refused for a session another registry holds, and the folder stays.
    EXPECT_EQ(second.forget("work"), SessionRegistry::Forget::InUse);
    EXPECT_TRUE(exists(scratch.data() + "/sessions/work"));
    first.reset(); // the first helper ends
    // Destroying the first registry released its claim, so the session can be taken again.
    EXPECT_EQ(second.claim("work"), SessionRegistry::Claim::Claimed);
}

TEST(SessionStore, ForgetDeletesEverythingOfTheSessionAndNothingElse)
{
    Scratch scratch;
    {
        // Scoped so that the registry is destroyed, and its claims released, before forget runs;
        // otherwise forget would answer InUse.
        SessionRegistry earlier(scratch.data());
        ASSERT_EQ(earlier.claim("work"), SessionRegistry::Claim::Claimed);
        ASSERT_EQ(earlier.claim("home"), SessionRegistry::Claim::Claimed);
        const std::string work = scratch.data() + "/sessions/work";
        ASSERT_EQ(mkdir((work + "/Local Storage").c_str(), 0700), 0);
        writeFile(work + "/Local Storage/000003.log", 0600);
        writeFile(work + "/Cookies", 0600);
        // A link to a file outside the session; forget must delete the link, not what it points
        // to.
        ASSERT_EQ(symlink("/etc/passwd", (work + "/link").c_str()), 0);
    }
    SessionRegistry sessions(scratch.data());
    // Deletes the folder, everything in it and the lock beside it.
    EXPECT_EQ(sessions.forget("work"), SessionRegistry::Forget::Forgotten);
    EXPECT_FALSE(exists(scratch.data() + "/sessions/work"));
    EXPECT_FALSE(exists(scratch.data() + "/sessions/work.lock"));
    EXPECT_TRUE(exists("/etc/passwd")) << "a link is removed, never followed";
    EXPECT_TRUE(exists(scratch.data() + "/sessions/home"));
    // Forgetting an absent session still answers Forgotten.
    EXPECT_EQ(sessions.forget("work"), SessionRegistry::Forget::Forgotten) << "again: nothing";
    // A new claim rebuilds the session from nothing.
    EXPECT_EQ(sessions.claim("work"), SessionRegistry::Claim::Claimed) << "and it can start over";
}

// A link above the data folder is followed; only the data and session folders themselves must not
// be links.
TEST(SessionStore, AUserFolderAboveTheDataFolderMayBeALink)
{
    // ~/.local/share, or the home folder itself, kept on another disk behind a symbolic link.
    Scratch scratch;
    ASSERT_EQ(mkdir((scratch.path + "/elsewhere").c_str(), 0755), 0);
    // The target is relative and resolved from scratch.path, so "data" points at
    // scratch.path/elsewhere.
    ASSERT_EQ(symlink("elsewhere", (scratch.path + "/data").c_str()), 0);
    SessionRegistry sessions(scratch.data());
    ASSERT_EQ(sessions.claim("work"), SessionRegistry::Claim::Claimed);
    EXPECT_EQ(modeOf(scratch.path + "/elsewhere/corvane-tavisk/sessions/work"), 0700u);
    EXPECT_EQ(modeOf(scratch.path + "/elsewhere"), 0755u) << "the user's folder is theirs";
}

// The link "data/corvane-tavisk" resolves one level up from data, to scratch.path/elsewhere. The
// later link "sessions/work" climbs three levels, through sessions, corvane-tavisk and data, to
// scratch.path and lands on the same folder.
TEST(SessionStore, ALinkInPlaceOfTheDataOrSessionFolderIsNotUsed)
{
    Scratch scratch;
    ASSERT_EQ(mkdir((scratch.path + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((scratch.path + "/data").c_str(), 0700), 0);
    ASSERT_EQ(symlink("../elsewhere", scratch.data().c_str()), 0);
    SessionRegistry linked(scratch.data());
    // A link in place of the data folder makes the whole registry unusable.
    EXPECT_EQ(linked.claim("work"), SessionRegistry::Claim::Unavailable);
    ASSERT_EQ(unlink(scratch.data().c_str()), 0);
    ASSERT_EQ(mkdir(scratch.data().c_str(), 0700), 0);
    ASSERT_EQ(mkdir((scratch.data() + "/sessions").c_str(), 0700), 0);
    ASSERT_EQ(symlink("../../../elsewhere", (scratch.data() + "/sessions/work").c_str()), 0);
    SessionRegistry sessions(scratch.data());
    EXPECT_EQ(sessions.claim("work"), SessionRegistry::Claim::Unavailable);
    // Forget succeeds by deleting the link itself, even though claim refused to use it.
    EXPECT_EQ(sessions.forget("work"), SessionRegistry::Forget::Forgotten);
    EXPECT_TRUE(exists(scratch.path + "/elsewhere")) << "a link is removed, never followed";
}

TEST(SessionStore, ForgettingASessionInUseHereIsRefused)
{
    Scratch scratch;
    SessionRegistry sessions(scratch.data());
    ASSERT_EQ(sessions.claim("work"), SessionRegistry::Claim::Claimed);
    EXPECT_EQ(sessions.forget("work"), SessionRegistry::Forget::InUse);
    EXPECT_TRUE(exists(scratch.data() + "/sessions/work"));
}

// Forget makes no folders: not even the parent "data" appears.
TEST(SessionStore, ForgettingWhatNeverExistedMakesNothing)
{
    Scratch scratch;
    SessionRegistry sessions(scratch.data());
    EXPECT_EQ(sessions.forget("work"), SessionRegistry::Forget::Forgotten);
    EXPECT_FALSE(exists(scratch.path + "/data"));
}

TEST(SessionStore, NoUsableDataFolderMakesSessionsUnavailable)
{
    Scratch scratch;
    // Braces are needed here, because with parentheses "SessionRegistry none(std::string());"
    // would declare a function.
    SessionRegistry none{std::string()};
    EXPECT_EQ(none.claim("work"), SessionRegistry::Claim::Unavailable);
    EXPECT_EQ(none.forget("work"), SessionRegistry::Forget::Unavailable);
    writeFile(scratch.path + "/file", 0600);
    // The path runs through a regular file, so no folder can be made there.
    SessionRegistry blocked(scratch.path + "/file/corvane-tavisk");
    EXPECT_EQ(blocked.claim("work"), SessionRegistry::Claim::Unavailable);
}

// Owner bits stay, while group and other bits go: 0777 and 0755 become 0700, and 0666 becomes
// 0600. The link is not followed, so its target keeps 0644.
TEST(SessionStore, MakePrivateTakesGroupAndOtherBitsOffEverythingBelow)
{
    Scratch scratch;
    const std::string top = scratch.path + "/top";
    ASSERT_EQ(mkdir(top.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
    writeFile(top + "/sub/file", 0666);
    writeFile(top + "/script", 0755);
    writeFile(scratch.path + "/outside", 0644);
    ASSERT_EQ(symlink("../outside", (top + "/link").c_str()), 0);
    EXPECT_TRUE(makePrivate(top));
    EXPECT_EQ(modeOf(top), 0700u);
    EXPECT_EQ(modeOf(top + "/sub"), 0700u);
    EXPECT_EQ(modeOf(top + "/sub/file"), 0600u);
    EXPECT_EQ(modeOf(top + "/script"), 0700u);
    EXPECT_EQ(modeOf(scratch.path + "/outside"), 0644u) << "a link's target is not ours";
}

// ---- The channel -----------------------------------------------------------------------------

// A helper state whose sessions live in a scratch folder.
struct SessionHelper {
    // Declared before sessions, so the path exists when the registry is built. It is also
    // destroyed after the registry, so the registry lets go of its claims before the folder is
    // deleted.
    Scratch scratch;
    SessionRegistry sessions{scratch.data()};
    HelperState state;
    FakeGui gui;
    // HelperState reaches the registry only through this pointer, so the helper must outlive every
    // use of state.
    SessionHelper() { state.sessions = &sessions; }
};

// Builds a navigate request with id 3, ending in a newline, with sessionJson spliced in raw as the
// "session" value. R"("work")" gives a string, while "5" gives a number, which lets tests send
// values of the wrong type.
std::string navigateWithSession(const std::string &sessionJson)
{
    return R"({"id":3,"method":"navigate","params":{"redirect_uri":"app://done","session":)"
        + sessionJson + "}}\n";
}

TEST(SessionChannel, UnusableNamesAreRefusedBeforeAnythingIsShownOrMade)
{
    for (const char *session : {R"("")", R"(".")", R"("..")", R"("a/b")", R"("../../etc")",
                                R"("a\u0007b")", R"("a\nb")", "5", "null", "true"}) {
        // A fresh helper per value, so one case cannot leave folders that hide another's.
        SessionHelper helper;
        EXPECT_EQ(runSession(navigateWithSession(session), helper.state, helper.gui),
                  R"({"error":{"code":1,"message":"invalid_session_name"},"id":3,"jsonrpc":"2.0"}
)") << session;
        // Only the quit at the end of input is seen: no window was opened for the request.
        EXPECT_EQ(helper.gui.events(), std::vector<std::string>{"quit"}) << session;
        // The refusal comes before any folder, even the XDG parent, is created.
        EXPECT_FALSE(exists(helper.scratch.path + "/data")) << session;
    }
}

TEST(SessionChannel, ANamedSessionIsClaimedAndItsFolderHandedToTheWindow)
{
    SessionHelper helper;
    // Set once, so both sign-ins receive the same redirect.
    helper.gui.onOpen = testsupport::offerRedirectLater(helper.gui, "app://done?code=1");
    EXPECT_EQ(
        runSession(
            navigateWithSession(R"("work")")
                + R"({"id":4,"method":"navigate","params":{"redirect_uri":"app://done","silent":true}}
)",
            helper.state, helper.gui),
        R"({"id":3,"jsonrpc":"2.0","result":{"redirect_url":"app://done?code=1","status":"ok"}}
{"id":4,"jsonrpc":"2.0","result":{"redirect_url":"app://done?code=1","status":"ok"}}
)");
    const std::vector<SignInPage> pages = helper.gui.pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].session, "work");
    EXPECT_EQ(pages[0].sessionFolder, helper.scratch.data() + "/sessions/work");
    EXPECT_FALSE(pages[0].silent);
    EXPECT_EQ(pages[1].session, "") << "no session named: the run's own profile";
    EXPECT_EQ(pages[1].sessionFolder, "");
    EXPECT_TRUE(pages[1].silent);
    // A registry outside the helper still sees the session held after both requests ended: the
    // claim lasts for the helper's run, not for one request.
    SessionRegistry other(helper.scratch.data());
    EXPECT_EQ(other.claim("work"), SessionRegistry::Claim::InUse) << "held for the run";
}

// "work.lock" is refused as a name, so neither forget nor navigate touches the first registry's
// lock file.
TEST(SessionChannel, ASessionNamedAfterAnotherOnesLockLeavesThatLockAlone)
{
    SessionHelper helper;
    SessionRegistry first(helper.scratch.data());
    ASSERT_EQ(first.claim("work"), SessionRegistry::Claim::Claimed);
    EXPECT_EQ(runSession(R"({"id":1,"method":"forget","params":{"session":"work.lock"}}
)" + navigateWithSession(R"("work.lock")"),
                         helper.state, helper.gui),
              R"({"error":{"code":1,"message":"invalid_session_name"},"id":1,"jsonrpc":"2.0"}
{"error":{"code":1,"message":"invalid_session_name"},"id":3,"jsonrpc":"2.0"}
)");
    EXPECT_TRUE(exists(helper.scratch.data() + "/sessions/work.lock"));
    SessionRegistry second(helper.scratch.data());
    EXPECT_EQ(second.claim("work"), SessionRegistry::Claim::InUse) << "still the first's";
}

TEST(SessionChannel, ASessionAnotherHelperUsesIsRefused)
{
    SessionHelper helper;
    SessionRegistry other(helper.scratch.data());
    ASSERT_EQ(other.claim("work"), SessionRegistry::Claim::Claimed);
    // A session held elsewhere is refused with session_in_use, and no window opens.
    EXPECT_EQ(runSession(navigateWithSession(R"("work")"), helper.state, helper.gui),
              R"({"error":{"code":1,"message":"session_in_use"},"id":3,"jsonrpc":"2.0"}
)");
    EXPECT_EQ(helper.gui.events(), std::vector<std::string>{"quit"});
}

// Forget answers null both for a session that was released and for one that never existed. It
// refuses one claimed by this helper's earlier navigate. An empty params object and a missing
// params both count as an invalid name, and replies come in request order.
TEST(SessionChannel, ForgetAnswersOnceTheSessionIsGoneAndRefusesOneInUse)
{
    SessionHelper helper;
    {
        SessionRegistry earlier(helper.scratch.data());
        ASSERT_EQ(earlier.claim("old"), SessionRegistry::Claim::Claimed);
    }
    helper.gui.onOpen = testsupport::offerRedirectLater(helper.gui, "app://done");
    EXPECT_EQ(runSession(R"({"id":1,"method":"forget","params":{"session":"old"}}
{"id":2,"method":"forget","params":{"session":"never"}}
)" + navigateWithSession(R"("work")")
                             + R"({"id":5,"method":"forget","params":{"session":"work"}}
{"id":6,"method":"forget","params":{"session":"../x"}}
{"id":7,"method":"forget","params":{}}
{"id":8,"method":"forget"}
)",
                         helper.state, helper.gui),
              R"({"id":1,"jsonrpc":"2.0","result":null}
{"id":2,"jsonrpc":"2.0","result":null}
{"id":3,"jsonrpc":"2.0","result":{"redirect_url":"app://done","status":"ok"}}
{"error":{"code":1,"message":"session_in_use"},"id":5,"jsonrpc":"2.0"}
{"error":{"code":1,"message":"invalid_session_name"},"id":6,"jsonrpc":"2.0"}
{"error":{"code":1,"message":"invalid_session_name"},"id":7,"jsonrpc":"2.0"}
{"error":{"code":1,"message":"invalid_session_name"},"id":8,"jsonrpc":"2.0"}
)");
    EXPECT_FALSE(exists(helper.scratch.data() + "/sessions/old"));
    EXPECT_TRUE(exists(helper.scratch.data() + "/sessions/work"));
}

// Without a registry, both navigate with a session and forget answer session_unavailable.
TEST(SessionChannel, WithoutADataFolderSessionsAreUnavailable)
{
    HelperState state; // no registry: neither HOME nor XDG_DATA_HOME was usable
    FakeGui gui;
    EXPECT_EQ(runSession(navigateWithSession(R"("work")")
                             + R"({"id":4,"method":"forget","params":{"session":"work"}}
)",
                         state, gui),
              R"({"error":{"code":1,"message":"session_unavailable"},"id":3,"jsonrpc":"2.0"}
{"error":{"code":1,"message":"session_unavailable"},"id":4,"jsonrpc":"2.0"}
)");
}

// ---- Silent sign-ins -------------------------------------------------------------------------

std::string silentNavigate(const char *silent)
{
    // A navigate request with id 1 and the given JSON text as "silent", so tests can send true, 1
    // or the string "true".
    return std::string(
               R"({"id":1,"method":"navigate","params":{"redirect_uri":"app://done","silent":)")
        + silent + "}}\n";
}

// The first reason ends the silent sign-in and goes into the reply as data. Each call returns
// true, the second one even though the sign-in had already ended.
TEST(SilentSignIn, WhatNeedsAPersonEndsItWithTheReasonAsData)
{
    HelperState state;
    FakeGui gui;
    std::vector<bool> declined;
    gui.onOpen = [&declined, &gui](HelperState &state, const SignInPage &) {
        gui.startWindowThread([&state, &declined] {
            declined.push_back(endSilentSignIn(state, "dialog"));
            declined.push_back(endSilentSignIn(state, "credentials")); // after the end: declined
        });
    };
    EXPECT_EQ(
        runSession(silentNavigate("true"), state, gui),
        R"({"error":{"code":1,"data":{"reason":"dialog"},"message":"interaction_required"},"id":1,"jsonrpc":"2.0"}
)");
    EXPECT_EQ(declined, (std::vector<bool>{true, true}));
}

// A load failure gives the reason load_failed and puts the engine's error text under "error".
TEST(SilentSignIn, AFailedLoadIsNamedInTheReply)
{
    HelperState state;
    FakeGui gui;
    gui.onOpen = [&gui](HelperState &state, const SignInPage &) {
        gui.startWindowThread(
            [&state] { endSilentSignInOnLoadFailure(state, "ERR_TOO_MANY_REDIRECTS"); });
    };
    EXPECT_EQ(
        runSession(silentNavigate("true"), state, gui),
        R"({"error":{"code":1,"data":{"error":"ERR_TOO_MANY_REDIRECTS","reason":"load_failed"},"message":"interaction_required"},"id":1,"jsonrpc":"2.0"}
)");
}

// In a sign-in with a window, endSilentSignIn returns false and the load failure leaves the
// sign-in running, so the reply is whatever completes it next, here user_cancelled.
TEST(SilentSignIn, ASignInWithAWindowMayAskAndGoesOn)
{
    // "silent" must be JSON true; anything else is a sign-in with a window.
    for (const char *silent : {"false", "1", R"("true")"}) {
        HelperState state;
        FakeGui gui;
        std::vector<bool> declined;
        gui.onOpen = [&declined, &gui](HelperState &state, const SignInPage &) {
            gui.startWindowThread([&state, &declined] {
                declined.push_back(endSilentSignIn(state, "dialog"));
                endSilentSignInOnLoadFailure(state, "ERR_TOO_MANY_REDIRECTS");
                // completeNavigation is called with the state's mutex held, as in every direct
                // call in these tests.
                std::lock_guard<std::mutex> lock(state.mutex);
                state.completeNavigation(false, std::string(), "user_cancelled");
            });
        };
        EXPECT_EQ(runSession(silentNavigate(silent), state, gui),
                  R"({"error":{"code":1,"message":"user_cancelled"},"id":1,"jsonrpc":"2.0"}
)") << silent;
        EXPECT_EQ(declined, std::vector<bool>{false}) << silent;
    }
}

} // namespace
