// Internal: the error of an index outside a list.
#ifndef VCL_SRC_LISTS_H
#define VCL_SRC_LISTS_H

namespace vcl::detail {
[[noreturn]] void ListIndexError(int index);
}  // namespace vcl::detail

#endif
