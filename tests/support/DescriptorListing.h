#pragma once

// What a started program inherited: a shell script that lists its own open
// descriptors into a report, and the reading of that report.

#include <set>
#include <string>

namespace DescriptorListing {

// A /bin/sh script that writes `ls -l /proc/self/fd/` (taken by ls, after the
// shell's exec) to `report`, through a temporary name and a rename, so a reader
// never sees half of it.
std::string script(const std::string& report);

// The descriptor numbers in a report, without the one ls holds on the listed
// directory itself.
std::set<int> inherited(const std::string& reportText);

// A descriptor of this process without close-on-exec, as a library that does
// not ask for it would leave one; closed when the object goes away.
class InheritableDescriptor {
public:
    InheritableDescriptor();
    ~InheritableDescriptor();
    InheritableDescriptor(const InheritableDescriptor&) = delete;
    InheritableDescriptor& operator=(const InheritableDescriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

} // namespace DescriptorListing
