// The path helpers every program shares: the one separator rule, the walk up
// a path, existence and folder creation.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::TempFolder;

namespace {

// Stands in for a status query, so that the walk's policy can be seen on a
// failure other than absence, which the test platform never produces.
std::map<std::wstring, PathState> scriptedStates;
PathState ScriptedStatus(const std::wstring& path, DWORD& error) {
    const auto found = scriptedStates.find(path);
    const PathState state = found == scriptedStates.end() ? PathState::kAbsent : found->second;
    error = state == PathState::kFailed ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return state;
}

}  // namespace

TEST(JoinPath, OneSeparatorAndTheNameAsItStands) {
    const struct {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* joined;
    } cases[] = {
        {L"C:\\Vantrel", L"a.dll", L"C:\\Vantrel\\a.dll"},
        {L"C:\\Vantrel\\", L"a.dll", L"C:\\Vantrel\\a.dll"},
        {L"C:/Vantrel/", L"a.dll", L"C:/Vantrel/a.dll"},
        {L"C:\\", L"a.dll", L"C:\\a.dll"},
        {L"", L"a.dll", L"a.dll"},
        {L"\\\\server\\share", L"x", L"\\\\server\\share\\x"},
        // A name that would leave the folder is kept visible, never resolved.
        {L"C:\\Vantrel", L"..\\x", L"C:\\Vantrel\\..\\x"},
        {L"C:\\Vantrel", L"D:\\x", L"C:\\Vantrel\\D:\\x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << WideToUtf8(c.folder);
}

TEST(ParentFolder, DropsTheLastElementAndStopsAtTheRoot) {
    EXPECT_EQ(ParentFolder(L"C:\\Vantrel\\Vantrel Tessivo.exe"), L"C:\\Vantrel");
    EXPECT_EQ(ParentFolder(L"C:\\Vantrel\\\\a"), L"C:\\Vantrel");
    EXPECT_EQ(ParentFolder(L"C:\\Vantrel"), L"C:\\");
    EXPECT_EQ(ParentFolder(L"C:\\"), L"C:\\");
    EXPECT_EQ(ParentFolder(L"name"), L"");
}

TEST(FolderAndAncestors, WalksUpToTheRootPath) {
    EXPECT_EQ(FolderAndAncestors(L"C:\\a\\b"),
              (std::vector<std::wstring>{L"C:\\a\\b", L"C:\\a", L"C:\\"}));
    EXPECT_EQ(FolderAndAncestors(L"C:\\"), std::vector<std::wstring>{L"C:\\"});
    EXPECT_EQ(FolderAndAncestors(L"a\\b"), (std::vector<std::wstring>{L"a\\b", L"a", L""}));
}

TEST(NearestExistingFolder, WalksUpToTheFirstFolderThatExists) {
    TempFolder temp;
    ASSERT_TRUE(CreateDirectoryW((temp / L"A").c_str(), nullptr));
    const struct {
        std::wstring folder;
        std::wstring nearest;
    } cases[] = {
        {temp.Path(), temp.Path()},
        {temp / L"A", temp / L"A"},
        {temp / L"A\\B\\C", temp / L"A"},
        {temp / L"B\\C", temp.Path()},
        {L"C:\\vantrel-missing-top\\B", L"C:\\"},
    };
    for (const auto& c : cases) {
        for (const OnStatusFailure policy : {OnStatusFailure::kWalkOn, OnStatusFailure::kStop}) {
            const NearestFolder nearest = FindNearestExistingFolder(c.folder, policy);
            EXPECT_EQ(nearest.path, c.nearest) << WideToUtf8(c.folder);
            EXPECT_TRUE(nearest.exists);
            EXPECT_FALSE(nearest.statusFailed);
        }
    }
    // Nothing up to the root: the walk ends at the root it could not find.
    const NearestFolder none =
        FindNearestExistingFolder(L"Q:\\no drive\\x", OnStatusFailure::kWalkOn);
    EXPECT_EQ(none.path, L"Q:\\");
    EXPECT_FALSE(none.exists);
}

TEST(NearestExistingFolder, AStatusFailureStopsTheWalkOrIsWalkedPast) {
    scriptedStates = {{L"C:\\a\\b", PathState::kFailed}, {L"C:\\a", PathState::kPresent}};
    const NearestFolder stopped =
        FindNearestExistingFolder(L"C:\\a\\b\\c", OnStatusFailure::kStop, ScriptedStatus);
    EXPECT_EQ(stopped.path, L"C:\\a\\b");
    EXPECT_FALSE(stopped.exists);
    EXPECT_TRUE(stopped.statusFailed);

    const NearestFolder walked =
        FindNearestExistingFolder(L"C:\\a\\b\\c", OnStatusFailure::kWalkOn, ScriptedStatus);
    EXPECT_EQ(walked.path, L"C:\\a");
    EXPECT_TRUE(walked.exists);
    EXPECT_FALSE(walked.statusFailed);

    // A failure at the root is what the walk ends with.
    scriptedStates = {{L"C:\\", PathState::kFailed}};
    const NearestFolder root =
        FindNearestExistingFolder(L"C:\\a", OnStatusFailure::kWalkOn, ScriptedStatus);
    EXPECT_EQ(root.path, L"C:\\");
    EXPECT_TRUE(root.statusFailed);
}

TEST(PathExists, AbsenceIsAnAnswerAndAnyOtherFailureAnError) {
    TempFolder temp;
    vantreltest::WriteBytes(temp / L"file", "x");
    EXPECT_TRUE(PathExists(temp / L"file"));
    EXPECT_TRUE(PathExists(temp.Path()));
    EXPECT_FALSE(PathExists(temp / L"missing"));
    EXPECT_FALSE(PathExists(temp / L"missing\\below"));
    EXPECT_FALSE(PathExists(temp / L"file\\below")) << "a file is no folder";

    scriptedStates = {{L"C:\\held", PathState::kFailed}};
    EXPECT_EQ(ErrorOf([] { PathExists(L"C:\\held", ScriptedStatus); }).rfind("exists: ", 0), 0u);
}

TEST(CreateFolderTree, CreatesEveryMissingFolderAndRefusesAFileInTheWay) {
    TempFolder temp;
    CreateFolderTree(temp / L"a\\b\\c");
    EXPECT_EQ(vantreltest::FolderEntries(temp / L"a\\b"), std::vector<std::wstring>{L"c"});
    CreateFolderTree(temp / L"a\\b\\c");  // already there: nothing to do

    vantreltest::WriteBytes(temp / L"file", "kept");
    for (const std::wstring& blocked : {temp / L"file", temp / L"file\\below"}) {
        const std::string error = ErrorOf([&] { CreateFolderTree(blocked); });
        EXPECT_EQ(error.rfind("create_directories: ", 0), 0u) << error;
        EXPECT_NE(error.find(WideToUtf8(blocked)), std::string::npos) << error;
    }
    EXPECT_EQ(vantreltest::ReadBytes(temp / L"file"), "kept");
}

TEST(NormalFolderText, OneSpellingWithoutATrailingSeparator) {
    const struct {
        const wchar_t* folder;
        const wchar_t* normal;
    } cases[] = {
        {L"C:\\Vantrel", L"C:\\Vantrel"},
        {L"C:\\Vantrel\\", L"C:\\Vantrel"},
        {L"C:/Vantrel//Server/", L"C:\\Vantrel\\Server"},
        {L"C:\\Vantrel\\.\\new\\..\\Server", L"C:\\Vantrel\\Server"},
        {L"C:\\", L"C:\\"},
        // Network and device roots keep both leading separators.
        {L"\\\\server\\share\\Vantrel\\", L"\\\\server\\share\\Vantrel"},
        {L"//server/share/Vantrel/", L"\\\\server\\share\\Vantrel"},
        {L"\\\\?\\C:\\Vantrel\\old\\..\\Server\\", L"\\\\?\\C:\\Vantrel\\Server"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalFolderText(c.folder), c.normal) << WideToUtf8(c.folder);
}

TEST(AbsoluteNormalFolder, ResolvesDotsAndRelativeSpellings) {
    wchar_t current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    EXPECT_EQ(AbsoluteNormalFolder(L"C:\\a\\.\\b\\..\\c"), L"C:\\a\\c");
    EXPECT_EQ(AbsoluteNormalFolder(L"C:/a//b/"), L"C:\\a\\b");
    EXPECT_EQ(AbsoluteNormalFolder(L"relative"), JoinPath(current, L"relative"));
    // What a user types: a trailing separator, and a network folder, which
    // keeps both of its leading separators.
    EXPECT_EQ(AbsoluteNormalFolder(L"C:\\tr\\"), L"C:\\tr");
    EXPECT_EQ(AbsoluteNormalFolder(L"\\\\server\\share\\Vantrel\\"), L"\\\\server\\share\\Vantrel");
}
