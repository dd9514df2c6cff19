// The hand-over of the core's walks to the parallel walks, as one object:
// the program's only one (handover()), which holds all that the hand-over
// keeps between the core's calls: the walk the core announced last, the
// count's feed and the problems it found, the deletion's report, and the
// threads. With one thread (one CPU, or PRUNALL_THREADS=1) it hands nothing
// over and every call is answered as walk_handover.h answers it.
//
// The calls of the core it answers, through the file services, in the
// order it expects them:
//
// 1. begin_walk(scan) at a target: what an earlier target's count found is
//    forgotten, and the next find_first is the walk's first.
// 2. That find_first, at the target, with no level open: when there are two
//    threads or more, it lists directories, and the threads may start (room
//    on the stack for the walk that follows, the workers, the descriptors of
//    scan_may_start), the count takes over the target's descriptor and
//    answers it. Otherwise the listings answer it and the whole scan.
// 3. While the count feeds, until the target's search has given its last
//    entry: each find_first is for the subdirectory that the top search gave
//    last, by its name. One that names anything else, would be deeper than
//    the levels or could not be listed (its reason then on standard error)
//    finds no path, and that subdirectory is given up, counted with nothing
//    below it. find_next of a search goes on with it and gives up every
//    search opened inside it, as the listings do. After the target's last
//    entry the workers stop and the count's problems are kept.
// 4. begin_walk(deletion): no stop of an earlier deletion is given any more.
// 5. Each find_first of the deletion that opens a level: when the count saw
//    the whole tree and found no problem at the directory's place (the place
//    of the level above and the name that level gave last), the threads
//    empty it first (not with -v, whose lines tell each removal; not beyond
//    the levels; only when deletion_may_start), and its listing gives what
//    is left. When they stopped, its listing gives the entry they stopped at
//    first, and each level the core opens below it on that entry's path
//    gives the path's next name first: no directory on the path is handed
//    over again.
// 6. delete_file or remove_directory of the entry the threads failed on, as
//    the last level of that path gave it first: the call fails with the
//    threads' errno and is never made; the core prints its message and
//    stops. An entry they left to the core (a read-only file, say) is the
//    host's to answer, as it would have been.
// 7. find_next at the level of that entry, once it has given it: the core is
//    past it, and the directories it enters next may be handed over again.
// At any time, the walk without memory for a level or a parked listing:
// the workers' stacks and the count's problems are given back, and from
// then on nothing is handed over.
//
// When the calls come otherwise:
// - a find_first that is not the walk's first, or comes with levels open
//   (a deletion that stopped leaves them open until the next target), or in
//   no walk yet: the listings answer it;
// - a deletion after no count, or after one that did not see the whole tree
//   (the listings counted, or the memory was given back): nothing is handed
//   over, the core walks every directory itself;
// - find_next of a search of the count once it has ended or been given up,
//   or once the feed has ended: no more files;
// - a walk announced while the count still feeds (the core never leaves a
//   scan unfinished): the feed goes on answering, step 3.
#pragma once

#include "delete_feed.h"
#include "engine_resources.h"
#include "scan_feed.h"
#include "walk_handover.h"

namespace dos::host {

class engine_handover final : public walk_handover {
public:
    void walk_begins(walk which) override;
    bool search_begins() override;
    bool answers_search(
        const char* pattern, unsigned length, unsigned attributes, find_record* record, int* error) override;
    bool takes_target(int fd, const char* pattern, unsigned length, unsigned attributes, find_record* record,
        int* error) override;
    int next_answered(find_record* record) override;
    const char* enters_directory(
        int fd, unsigned index, const level* parent, unsigned pattern_length) override;
    void leaves_entry(const level& l, unsigned index) override;
    bool recorded_failure(const level& l, unsigned index, int* error) override;
    bool gives_back_memory() override;

private:
    enum class walk_under_way : uint8_t { none, scan, deletion };

    walk_under_way walk_ = walk_under_way::none; // the one the core announced last
    bool first_search_to_come_ = false;
    engine_resources resources_;
    scan_feed scan_;
    delete_feed deletion_;
};

} // namespace dos::host
