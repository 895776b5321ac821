#pragma once

// The one owner of a libplist node: the node and everything it holds are freed
// when it goes.

#include <memory>

#include <plist/plist.h>

struct PlistNodeFreer {
    void operator()(plist_t node) const { plist_free(node); }
};
// plist_t is a void*: a node of any type.
using PlistNode = std::unique_ptr<void, PlistNodeFreer>;
