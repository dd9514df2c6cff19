// What the searches and the entry services ask of the hand-over of the
// core's walks to other walkers: one call at each point where a walk may be
// answered otherwise than by the host's listings. The hand-over the program
// has (handover/engine_handover.h, which says in which order it expects
// these calls and what it does when they come otherwise) answers them from
// the parallel walks; this interface's own answers are those of a walk that
// hands nothing over, the walk of one thread.
//
// The file services only ever call it; it keeps no state of theirs, and
// they keep none of its: what a listing gives first is the listing's
// (levels.h), which name that is, the hand-over's.
#pragma once

#include "levels.h"
#include "services.h"

namespace dos::host {

class walk_handover {
public:
    // begin_walk: the core begins its scan or its deletion of a target.
    virtual void walk_begins(walk) { }
    // find_first, before anything else: whether this is the first search
    // since the core announced its walk, the one at the walk's target. True
    // once for each announcement.
    virtual bool search_begins() { return false; }
    // find_first of a search whose pattern's directory is `length`
    // characters long: true when the hand-over answers it in place of the
    // listings, with its result in *error.
    virtual bool answers_search(const char*, unsigned, unsigned, find_record*, int*) { return false; }
    // find_first with the target's directory just opened as fd, at the
    // walk's first search: true when the hand-over answers it (and keeps
    // fd), with its result in *error.
    virtual bool takes_target(int, const char*, unsigned, unsigned, find_record*, int*) { return false; }
    // find_next of a search that the hand-over answered.
    virtual int next_answered(find_record*) { return NO_MORE_FILES; }
    // find_first with a directory just opened for listing at level `index`,
    // below `parent` (nullptr for the first), its pattern `pattern_length`
    // characters long: the name its listing must give first, before the
    // host's entries, or nullptr. What else is in the directory then may be
    // gone.
    virtual const char* enters_directory(int, unsigned, const level*, unsigned) { return nullptr; }
    // find_next, before the level at `index` gives its next entry.
    virtual void leaves_entry(const level&, unsigned) { }
    // delete_file or remove_directory of the entry that the top level (at
    // `index`) gave last: true when that call is to fail with the host's
    // errno in *error, and never be made.
    virtual bool recorded_failure(const level&, unsigned, int*) { return false; }
    // There is no memory for a level or a parked listing: true when the
    // hand-over gave back what it held, so that trying again may succeed.
    virtual bool gives_back_memory() { return false; }

protected:
    walk_handover() = default;
    ~walk_handover() = default;
    walk_handover(const walk_handover&) = delete;
    walk_handover& operator=(const walk_handover&) = delete;
};

// The program's hand-over, which every search and entry service calls.
walk_handover& handover();

} // namespace dos::host
