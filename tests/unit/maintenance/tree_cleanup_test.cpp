// The folder walk on real trees under the system's temporary folder.
#include "platform/tree_cleanup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "file_tricks.h"
#include "platform/utf8_path.h"
#include "support/missing_prerequisite.h"
#include "support/temp_folder.h"

namespace nurvo::platform {

// Lets gtest print totals as files and bytes in failure messages. It sits in the type's namespace
// so argument-dependent lookup finds it.
void PrintTo(const CleanupTotals& totals, std::ostream* out) {
    *out << "{" << totals.files << " files, " << totals.bytes << " bytes}";
}

namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The ASSERT inside this void helper ends only the helper, not the calling test, so a failed write
// is reported but the test goes on.
void make_file(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
    ASSERT_TRUE(out.good()) << path_to_utf8(path);
}

// symlink_status does not follow links, so a link counts as present even when it dangles. A
// missing path gives false instead of throwing.
bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

TEST(DeleteFilesInTree, DeletesEveryFileAtEveryDepthAndKeepsEveryFolder) {
    TempFolder root("nurvo_walk");
    const fs::path& top = root.path();
    // A non-ASCII folder name containing a space, converted from UTF-8 so the walk meets it in the
    // native encoding.
    const fs::path korean = top / path_from_utf8("사용자 임시");
    const fs::path deepest = top / "sub" / "deeper" / "deepest";
    fs::create_directories(deepest);
    fs::create_directories(korean / "empty");
    make_file(top / "a.bin", 1000);
    make_file(top / "zero.txt", 0);  // counts as a file and adds nothing
    make_file(top / "sub" / "b.bin", 2048);
    make_file(top / "sub" / "deeper" / "c.bin", 4096);
    make_file(korean / path_from_utf8("파일.tmp"), 10);
    make_file(deepest / ".hidden", 7);

    // Six files, one of them empty: 1000 + 0 + 2048 + 4096 + 10 + 7 = 7161 bytes.
    EXPECT_EQ(delete_files_in_tree(top), (CleanupTotals{6, 7161}));

    // Every folder stays, including one that was empty from the start.
    for (const auto& folder :
         {top / "sub", top / "sub" / "deeper", deepest, korean, korean / "empty"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << path_to_utf8(folder);
    }
    EXPECT_TRUE(fs::is_empty(top / "sub" / "deeper" / "deepest"));
    EXPECT_FALSE(present(top / "a.bin"));
    EXPECT_FALSE(present(korean / path_from_utf8("파일.tmp")));

    // What is left is folders only: a second walk finds nothing to count.
    EXPECT_EQ(delete_files_in_tree(top), (CleanupTotals{0, 0}));
}

TEST(DeleteFilesInTree, PathsLongerThanTheOldWindowsLimitAreReached) {
    TempFolder root("nurvo_walk");
    fs::path folder = root.path();
    // Eight levels of 40 characters plus separators add 328 characters, so the deepest path passes
    // the 260-character limit of ordinary Windows paths. long_path_form is used only to build the
    // tree; the walk is given the plain root.
    for (int level = 0; level < 8; ++level) {
        folder /= std::string(40, static_cast<char>('a' + level));
        ASSERT_TRUE(fs::create_directory(testing::long_path_form(folder)));
    }
    ASSERT_GT(folder.native().size(), 300u);
    make_file(testing::long_path_form(folder / "deep.bin"), 123);

    EXPECT_EQ(delete_files_in_tree(root.path()), (CleanupTotals{1, 123}));
    EXPECT_FALSE(present(testing::long_path_form(folder / "deep.bin")));
}

// Links in the tree. Wine 8.0 makes neither symbolic links nor junctions (CreateSymbolicLinkW
// answers success and makes nothing), so the Windows runs under Wine leave these cases out;
// they run on Linux and on a Windows PC.
TEST(DeleteFilesInTreeNotUnderWine, ALinkToAFolderIsNeitherEnteredNorDeleted) {
    // outside holds the files that must survive; the link inside root points at it.
    TempFolder root("nurvo_walk");
    TempFolder outside("nurvo_outside");
    make_file(outside.path() / "precious.doc", 500);
    fs::create_directories(outside.path() / "nested");
    make_file(outside.path() / "nested" / "also.doc", 50);
    make_file(root.path() / "junk.tmp", 20);
    fs::create_directories(root.path() / "real");
    std::string why_not;
    // When the link cannot be made, the reason goes to skip_or_fail_when_missing and the rest of
    // the test does not run.
    if (!testing::make_link(root.path() / "real" / "to_outside", outside.path(), true, why_not)) {
        return testing::skip_or_fail_when_missing("a link to a folder: " + why_not);
    }

    // Only junk.tmp counts: the link is neither followed into outside nor deleted.
    EXPECT_EQ(delete_files_in_tree(root.path()), (CleanupTotals{1, 20}));

    EXPECT_TRUE(present(root.path() / "real" / "to_outside"));
    EXPECT_TRUE(present(outside.path() / "precious.doc"));
    EXPECT_TRUE(present(outside.path() / "nested" / "also.doc"));
}

TEST(DeleteFilesInTreeNotUnderWine, ALinkToAFileIsDeletedItselfAndItsTargetStays) {
    TempFolder root("nurvo_walk");
    TempFolder outside("nurvo_outside");
    make_file(outside.path() / "precious.doc", 500);
    std::string why_not;
    if (!testing::make_link(root.path() / "to_file", outside.path() / "precious.doc", false,
                            why_not) ||
        !testing::make_link(root.path() / "dangling", outside.path() / "missing.doc", false,
                            why_not)) {
        return testing::skip_or_fail_when_missing("a link to a file: " + why_not);
    }
    // Both links, the working one and the dangling one, are deleted as files in their own right.
    const CleanupTotals totals = delete_files_in_tree(root.path());

    EXPECT_EQ(totals.files, 2u);
    // A link frees only its own few bytes, never the 500 of the file it names.
    EXPECT_LT(totals.bytes, 500u);
    EXPECT_FALSE(present(root.path() / "to_file"));
    EXPECT_FALSE(present(root.path() / "dangling"));
    EXPECT_TRUE(present(outside.path() / "precious.doc"));
}

TEST(DeleteFilesInTreeNotUnderWine, TheRootMayItselfBeALinkToAFolder) {
    TempFolder holder("nurvo_walk");
    TempFolder real("nurvo_real_temp");
    make_file(real.path() / "old.tmp", 64);
    std::string why_not;
    if (!testing::make_link(holder.path() / "temp", real.path(), true, why_not)) {
        return testing::skip_or_fail_when_missing("a link to a folder: " + why_not);
    }

    // A root that is itself a link is gone through, unlike links found inside the tree.
    EXPECT_EQ(delete_files_in_tree(holder.path() / "temp"), (CleanupTotals{1, 64}));
    EXPECT_FALSE(present(real.path() / "old.tmp"));
}

TEST(DeleteFilesInTree, FilesThatCannotBeDeletedArePassedOverUncounted) {
    TempFolder root("nurvo_walk");
    fs::create_directories(root.path() / "in_use");
    make_file(root.path() / "a.bin", 100);
    make_file(root.path() / "stuck.bin", 1000);
    make_file(root.path() / "in_use" / "held.bin", 3000);
    make_file(root.path() / "in_use" / "b.bin", 10);

    std::string blocked_why_not;
    std::string held_why_not;
    // Both undo objects are declared after root, so they are destroyed first and the files are
    // back to normal while root still exists.
    const auto blocked = testing::block_deletion(root.path() / "stuck.bin", blocked_why_not);
    const auto held = testing::hold_open_without_delete_sharing(root.path() / "in_use" / "held.bin",
                                                                held_why_not);
    if (!blocked && !held) {
        return testing::skip_or_fail_when_missing(
            "a file that cannot be deleted: " + blocked_why_not + "; " + held_why_not);
    }

    const CleanupTotals totals = delete_files_in_tree(root.path());

    // The walk goes on past each refusal; only what really went away counts.
    CleanupTotals expected{2, 110};
    // The count starts from a.bin and b.bin (100 + 10). Each trick that could not be applied
    // leaves its file deletable, so its bytes join the expected totals.
    if (!blocked) expected = CleanupTotals{expected.files + 1, expected.bytes + 1000};
    if (!held) expected = CleanupTotals{expected.files + 1, expected.bytes + 3000};
    EXPECT_EQ(totals, expected);
    // A file stays exactly when its trick took hold.
    EXPECT_EQ(present(root.path() / "stuck.bin"), blocked != nullptr);
    EXPECT_EQ(present(root.path() / "in_use" / "held.bin"), held != nullptr);
    EXPECT_FALSE(present(root.path() / "in_use" / "b.bin"));
}

TEST(DeleteFilesInTree, ARootThatIsNoFolderIsPassedOver) {
    TempFolder root("nurvo_walk");
    make_file(root.path() / "not_a_folder", 10);

    // A plain file or a missing path as the root yields nothing and deletes nothing.
    EXPECT_EQ(delete_files_in_tree(root.path() / "not_a_folder"), (CleanupTotals{0, 0}));
    EXPECT_EQ(delete_files_in_tree(root.path() / "missing"), (CleanupTotals{0, 0}));
    EXPECT_TRUE(present(root.path() / "not_a_folder"));
}

}  // namespace
}  // namespace nurvo::platform
