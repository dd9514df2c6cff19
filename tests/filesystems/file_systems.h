// The file systems that the tests run prunall on, each made by the test in
// its own scratch folder: btrfs and xfs on loop images, overlayfs over
// folders, and sshfs through an sshd of the test's own on 127.0.0.1.
#pragma once

#include <ostream>
#include <string>

#include "harness.h"
#include "mounts.h"

namespace fs_test {

enum class file_system_kind { btrfs, xfs, overlay, sshfs };

const char* name_of(file_system_kind kind);
void PrintTo(file_system_kind kind, std::ostream* out);

// One file system in the scratch folder where. The test builds its tree
// below source(), opens the view, runs prunall in view() and looks at
// what is left there; close() unmounts the view (so that a layer or the
// server's folder can be looked at as it is). Everything goes with this,
// and with the namespace if the test ends otherwise.
class test_file_system {
public:
    test_file_system(file_system_kind kind, const host_test::scratch& where);
    ~test_file_system();
    test_file_system(const test_file_system&) = delete;
    test_file_system& operator=(const test_file_system&) = delete;

    // What make gave: present, or why the test skips or fails.
    const readiness& made() const { return made_; }
    // Where the tree is built, relative to the scratch folder: the view
    // itself on btrfs and xfs, the lower layer of the overlay, the folder
    // that the server gives.
    std::string source() const;
    // Where prunall runs and sees the file system.
    static std::string view() { return "view"; }
    // The upper layer of the overlay.
    static std::string upper() { return "upper"; }
    // A path below the scratch folder.
    std::string path(const std::string& relative) const { return where_.path() + "/" + relative; }

    // Mounts the overlay or sshfs over what was built (nothing to do on
    // btrfs and xfs, whose view is there from the start).
    readiness open();
    void close();

private:
    readiness make_image(const std::string& type, const std::string& size, const std::string& mkfs,
        const std::string& package);
    readiness make_overlay();
    readiness make_sshfs();
    readiness start_sshd();
    readiness open_sshfs();

    file_system_kind kind_;
    const host_test::scratch& where_;
    readiness made_;
    mount_point image_;
    mount_point view_;
    mount_point run_folder_;
    server sshd_;
    server sshfs_;
    int port_ = 0;
};

} // namespace fs_test
