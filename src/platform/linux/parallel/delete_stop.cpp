// The parallel deletion's order and its stop: the place of an entry or a
// job in the sequential walk's depth-first order, the stop at the first
// entry that walk must see for itself, and the report that names it.
#include "delete_node.h"
#include "held_lock.h"

#include <string.h>

namespace engine {

parallel_delete::place parallel_delete::entry_of(const delete_node* node)
{
    return { node->parent, node->rank };
}

parallel_delete::place parallel_delete::removal_of(const delete_node* node)
{
    return { node, AFTER_LISTING };
}

parallel_delete::place parallel_delete::next_read_of(const delete_node* node)
{
    return { node, node->reads * ENTRY_RANKS };
}

// Where a pending job of node's would work first.
parallel_delete::place parallel_delete::job_place(const delete_node* node)
{
    switch (node->stage) {
    case delete_node::unopened:
        return entry_of(node);
    case delete_node::listing:
        return next_read_of(node);
    case delete_node::emptied:
        break;
    }
    return removal_of(node);
}

// p against the stop, in depth-first order: below 0 before it, 0 the same
// place, above 0 after it. A place is the ranks from the root down, the
// last one p.at, and is compared name by name; a place that is a prefix of
// another (a directory's entry against what lies inside it) comes first.
int parallel_delete::compare_with_stop_locked(place p) const
{
    unsigned length = p.node->depth + 1;
    int verdict = length < stop_length_ ? -1 : length > stop_length_ ? 1 : 0;
    // From the bottom up, so the difference nearest the root has the last
    // word.
    auto weigh = [&](unsigned index, uint64_t rank) {
        if (index < stop_length_ && rank != stop_at_[index])
            verdict = rank < stop_at_[index] ? -1 : 1;
    };
    weigh(length - 1, p.at);
    for (const delete_node* n = p.node; n->depth > 0; n = n->parent)
        weigh(n->depth - 1, n->rank);
    return verdict;
}

bool parallel_delete::after_stop_locked(place p) const
{
    return stopping_.load() && compare_with_stop_locked(p) > 0;
}

bool parallel_delete::after_stop(place p)
{
    if (!stopping_.load())
        return false;
    held_lock held(mutex_);
    bool after = after_stop_locked(p);
    return after;
}

// An entry the sequential walk must see, at place `at`: `name` in node's
// listing, or node itself when name is nullptr. It becomes the stop unless
// the stop is earlier already.
void parallel_delete::stop(place at, const delete_node* node, const char* name, bool directory,
    delete_report::kind_t kind, int error)
{
    {
        held_lock held(mutex_);
        if (stopping_.load() && compare_with_stop_locked(at) >= 0)
            return;
        stop_length_ = at.node->depth + 1;
        stop_at_[stop_length_ - 1] = at.at;
        for (const delete_node* n = at.node; n->depth > 0; n = n->parent)
            stop_at_[n->depth - 1] = n->rank;
        write_report(node, name, directory, kind, error);
        reported_.store(true);
        stopping_.store(true);
        pthread_cond_broadcast(&work_);
        pthread_cond_broadcast(&room_);
    }
    if (hooks_ != nullptr && hooks_->stopped != nullptr)
        hooks_->stopped(hooks_->context);
}

void parallel_delete::write_report(
    const delete_node* node, const char* name, bool directory, delete_report::kind_t kind, int error)
{
    // The path from the root down: the names of node's ancestors below the
    // root, node's own, then name.
    unsigned length = name != nullptr ? static_cast<unsigned>(strlen(name)) : 0;
    bool separate = false;
    for (const delete_node* n = node; n != nullptr && n != root_; n = n->parent) {
        length += n->name_length + (separate || name != nullptr ? 1 : 0);
        separate = true;
    }
    delete_report& r = *report_;
    r.kind = kind;
    r.error = error;
    r.directory = directory;
    if (length >= sizeof r.path) {
        // Beyond any path the walk can spell: only the entry's own name.
        length = name != nullptr ? static_cast<unsigned>(strlen(name)) : node->name_length;
        memcpy(r.path, name != nullptr ? name : node->name, length);
    } else {
        unsigned end = length;
        if (name != nullptr) {
            unsigned n = static_cast<unsigned>(strlen(name));
            end -= n;
            memcpy(r.path + end, name, n);
        }
        for (const delete_node* n = node; n != nullptr && n != root_; n = n->parent) {
            if (end < length)
                r.path[--end] = '/';
            end -= n->name_length;
            memcpy(r.path + end, n->name, n->name_length);
        }
    }
    r.path[length] = 0;
    r.length = length;
}

} // namespace engine
