// A NUL inside a root, a source path, a listed path or an asset id names no
// file. Every file command must treat it so, through the dispatcher: the
// system calls would see such a name cut short at the NUL ("..\0" is "..",
// "cover.jpg\0zzz" is "cover.jpg"), which once removed a whole library and
// sent the free-name search of a copy round for ever.

#include <unistd.h>

#include <map>
#include <string>
#include <tuple>

#include "test_support.hpp"

namespace kvo::test {
namespace {

using namespace std::string_literals;

const std::string kId = "0b7a4c1e-2f35-4d8a-9b6c-1d2e3f4a5b6c";

// Every entry under a folder with its kind and its bytes.
std::map<std::string, std::pair<fs::file_type, std::string>> snapshot(const fs::path& top) {
    std::map<std::string, std::pair<fs::file_type, std::string>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const auto type = entry.symlink_status().type();
        entries[fs::relative(entry.path(), top).string()] = {
            type, type == fs::file_type::regular ? read_file(entry.path()) : ""};
    }
    return entries;
}

struct Case {
    const char* what;
    std::string cmd;
    Json args;
    // The error message, or empty for a plain success answering null.
    std::string error;
};

class NulPaths : public testing::Test {
  protected:
    TempDir top;
    fs::path lib = top.path() / "lib";
    std::shared_ptr<server::AppState> state = in_memory_state();

    void SetUp() override {
        write_file(lib / "assets" / kId / "model.fbx", "mesh");
        write_file(lib / "assets" / kId / "extra.txt", "notes");
        write_file(lib / "assets" / "other" / "keep.obj", "other asset");
        write_file(lib / "covers" / "cover_a.jpg", "a");
        write_file(lib / "covers" / "cover_b.jpg", "b");
        write_file(lib / "kvo-db" / "lumbrel.sqlite", "catalogue");
        write_file(top.path() / "in" / "model.fbx", "source");
        write_file(top.path() / "in" / "cover.png", small_png());
        write_file(top.path() / "outside.txt", "outside the library");
    }

    std::string root() const { return lib.string(); }
    std::string in(const char* name) const { return (top.path() / "in" / name).string(); }
};

TEST_F(NulPaths, NamesNoFileInAnyFileCommand) {
    const std::string nul_root = root() + "\0"s;
    const std::string cut_root = top.path().string() + "\0/lib"s;  // cut: the folder above
    const Json no_list = Json::array();
    auto copy = [](std::string root_dir, std::string source, std::string id) {
        return Json{{"input", {{"root_dir", root_dir}, {"source_path", source}, {"asset_id", id}}}};
    };
    auto remove_all = [&](std::string root_dir, std::string id, Json files, Json covers) {
        return Json{{"input",
                     {{"root_dir", root_dir},
                      {"asset_id", id},
                      {"asset_rel_paths", files},
                      {"cover_rel_paths", covers}}}};
    };
    auto remove_one = [](std::string root_dir, std::string rel) {
        return Json{{"input", {{"root_dir", root_dir}, {"rel_path", rel}}}};
    };
    const std::string model = "assets/" + kId + "/model.fbx";
    const std::string bad_id = "asset_id inválido: ";

    const Case cases[] = {
        // delete_local_files: an id with a NUL is no plain name; a listed
        // path with a NUL removes nothing; a root with a NUL names no folder.
        {"id ..NUL, empty lists", "delete_local_files",
         remove_all(root(), "..\0"s, no_list, no_list), ""},
        {"id .NUL, empty lists", "delete_local_files", remove_all(root(), ".\0"s, no_list, no_list),
         ""},
        {"real id then NUL", "delete_local_files",
         remove_all(root(), kId + "\0"s, no_list, no_list), ""},
        {"id NUL/..", "delete_local_files", remove_all(root(), kId + "\0/.."s, no_list, no_list),
         ""},
        {"listed paths cut at a NUL", "delete_local_files",
         remove_all(root(), "..\0"s, Json::array({model + "\0zzz"s}),
                    Json::array({"covers/cover_a.jpg\0.x"s, "covers/\0"s})),
         ""},
        {"root with a NUL, real id and paths", "delete_local_files",
         remove_all(nul_root, kId, Json::array({model}), Json::array({"covers/cover_a.jpg"})), ""},
        {"root cut back to the folder above", "delete_local_files",
         remove_all(cut_root, "lib", no_list, no_list), ""},
        // delete_local_file
        {"rel path cut at a NUL", "delete_local_file",
         remove_one(root(), "covers/cover_b.jpg\0zzz"s), ""},
        {"rel path NUL then ..", "delete_local_file", remove_one(root(), "\0/../outside.txt"s), ""},
        {"root with a NUL", "delete_local_file", remove_one(nul_root, "covers/cover_b.jpg"), ""},
        {"root cut back to the folder above", "delete_local_file",
         remove_one(cut_root, "outside.txt"), ""},
        // copy_asset_file: root first, then source, then id.
        {"id ..NUL", "copy_asset_file", copy(root(), in("model.fbx"), "..\0"s), bad_id + "..\0"s},
        {"id .NUL", "copy_asset_file", copy(root(), in("model.fbx"), ".\0"s), bad_id + ".\0"s},
        {"real id then NUL", "copy_asset_file", copy(root(), in("model.fbx"), kId + "\0x"s),
         bad_id + kId + "\0x"s},
        {"root with a NUL", "copy_asset_file", copy(nul_root, in("model.fbx"), kId),
         "Root dir no existe"},
        {"root cut back to the folder above", "copy_asset_file",
         copy(cut_root, in("model.fbx"), kId), "Root dir no existe"},
        {"root and source with NULs", "copy_asset_file",
         copy(nul_root, in("model.fbx") + "\0"s, "..\0"s), "Root dir no existe"},
        {"source cut back to a real file", "copy_asset_file",
         copy(root(), in("model.fbx") + "\0.exe"s, kId), "El archivo source_path no existe"},
        {"source with a NUL before a bad id", "copy_asset_file",
         copy(root(), in("model.fbx") + "\0"s, "..\0"s), "El archivo source_path no existe"},
        // import_cover_to_library
        {"cover root with a NUL",
         "import_cover_to_library",
         {{"rootDir", nul_root}, {"coverSourcePath", in("cover.png")}},
         "Root dir no existe"},
        {"cover source cut back to a picture",
         "import_cover_to_library",
         {{"rootDir", root()}, {"coverSourcePath", in("cover.png") + "\0.txt"s}},
         "El archivo de portada no existe"},
        // ensure_library_dirs: cut, the root would be the folder above.
        {"root NUL/../..",
         "ensure_library_dirs",
         {{"rootDir", cut_root + "/../../x"}},
         "Root dir no existe"},
        {"root with a trailing NUL",
         "ensure_library_dirs",
         {{"rootDir", nul_root}},
         "Root dir no existe"},
    };

    const auto before = snapshot(top.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (" (" + c.cmd + ")"));
        // A free-name search that never ends would hang the whole run; end it
        // with a clear signal instead.
        ::alarm(30);
        const auto answer = dispatch::dispatch(c.cmd, c.args, *state);
        ::alarm(0);
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error().message;
            EXPECT_TRUE(answer->is_null()) << answer->dump();
        } else {
            ASSERT_FALSE(answer) << answer->dump();
            EXPECT_EQ(answer.error().message, c.error);
        }
        EXPECT_EQ(snapshot(top.path()), before) << "the files changed";
    }

    // The library still works for the same values without the NUL.
    const auto copied =
        dispatch::dispatch("copy_asset_file", copy(root(), in("model.fbx"), kId), *state);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ((*copied)["asset_rel_path"], "assets/" + kId + "/model_1.fbx");
}

TEST_F(NulPaths, SelectLibraryDatabaseRefusesARootWithANul) {
    const auto before = snapshot(top.path());
    for (const std::string& root_dir : {root() + "\0"s, top.path().string() + "\0/lib"s}) {
        const auto answer =
            dispatch::dispatch("select_library_database", {{"rootDir", root_dir}}, *state);
        EXPECT_FALSE(answer.has_value());
    }
    EXPECT_EQ(snapshot(top.path()), before);
}

}  // namespace
}  // namespace kvo::test
