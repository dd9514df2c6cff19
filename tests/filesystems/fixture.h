// A test on a file system made for it in a fresh scratch folder of the
// private namespace, with its parameter's thread count for prunall. SetUp
// skips, saying why, where the file system cannot be had here, and fails
// where it can and does not work.
#pragma once

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "file_systems.h"
#include "harness.h"
#include "mounts.h"
#include "trees.h"

namespace fs_test {

// What a run that stopped in the entry stop of tree must leave of before
// (listings of the view): with one thread exactly what the sequential walk
// leaves, the entries that tree lists before stop gone and stop with those
// after it there, less the gone ones that the walk had deleted inside stop;
// with more, any other entry of the tree may be gone too, but not the
// must_stay ones, and nothing may be new.
struct stop_at {
    std::string stop;
    entries must_stay;
    entries gone = {};
};
void expect_stopped_at(
    const entries& left, const entries& before, const entries& order, const stop_at& at, int threads);

// An entry whose removal the file system refuses: as the program names it
// ("C:tree/ro/f.txt"), whether it is a directory, the host's reason, and
// what the stop must leave.
struct refused_removal {
    std::string entry;
    enum class kind { file, directory } what;
    std::string reason;
    stop_at stop;
};

// The name of a test's instance: its thread count.
inline std::string thread_name(const testing::TestParamInfo<int>& info)
{
    return "threads_" + std::to_string(info.param);
}

// A test of the parameter type Parameter, which names the file system and
// the thread count.
template <typename Parameter> class file_system_test : public testing::TestWithParam<Parameter> {
protected:
    virtual file_system_kind kind() const = 0;
    virtual int threads() const = 0;

    void SetUp() override
    {
        readiness entered = enter_private_mounts();
        if (entered.state == availability::absent)
            GTEST_SKIP() << entered.why;
        ASSERT_TRUE(entered.ready()) << entered.why;
        where_.emplace();
        fs_.emplace(kind(), *where_);
        if (fs_->made().state == availability::absent)
            GTEST_SKIP() << fs_->made().why;
        ASSERT_TRUE(fs_->made().ready()) << fs_->made().why;
    }

    void TearDown() override
    {
        fs_.reset();
        where_.reset();
    }

    const host_test::scratch& where() const { return *where_; }
    test_file_system& fs() { return *fs_; }
    std::string in_source(const std::string& relative) const
    {
        return fs_->path(fs_->source() + "/" + relative);
    }
    std::string in_view(const std::string& relative = "") const
    {
        return fs_->path(relative.empty() ? fs_->view() : fs_->view() + "/" + relative);
    }
    void build_in_source(const std::vector<host_test::node>& tree)
    {
        host_test::build(*where_, under(fs_->source(), tree));
    }

    // prunall C:tree in the view, with the parameter's thread count.
    host_test::result run_on_tree(const std::string& input)
    {
        host_test::run_options options;
        options.cwd = fs_->view();
        options.environment = { "PRUNALL_THREADS=" + std::to_string(threads()) };
        return host_test::run_prunall(*where_, { "C:tree" }, input, options);
    }

    // A run answered yes that the file system stops at the removal of one
    // entry of the tree, whose figures are `counted`: the transcript names
    // that entry, standard error gives the host's reason, the status is a
    // tree not deleted's, and what is left is what the stop leaves (see
    // expect_stopped_at). What is left, through the view.
    entries expect_refused_removal(const totals& counted, const refused_removal& refused)
    {
        entries before = host_test::listing(in_view());
        entries order = host_test::host_order(in_view("tree"));
        EXPECT_EQ(plain_count(in_view("tree")), counted);
        host_test::result r = run_on_tree("y");
        std::string not_deleted = refused.what == refused_removal::kind::directory
            ? host_test::directory_not_deleted(refused.entry)
            : host_test::file_not_deleted(refused.entry);
        EXPECT_EQ(r.out,
            host_test::on_linux(host_test::banner()
                + host_test::scanned(counted.files, counted.dirs, counted.bytes)
                + host_test::answered_yes("C:tree") + not_deleted + host_test::not_complete("C:tree")));
        EXPECT_EQ(r.err, host_test::reason("cannot remove '" + refused.entry + "': " + refused.reason));
        EXPECT_EQ(r.status, host_test::STATUS_NOT_DELETED);
        entries left = host_test::listing(in_view());
        expect_stopped_at(left, before, order, refused.stop, threads());
        return left;
    }

private:
    std::optional<host_test::scratch> where_;
    std::optional<test_file_system> fs_;
};

// The tests of one file system, whose parameter is the thread count.
template <file_system_kind KIND> class on_file_system : public file_system_test<int> {
protected:
    file_system_kind kind() const override { return KIND; }
    int threads() const override { return GetParam(); }
};

} // namespace fs_test
