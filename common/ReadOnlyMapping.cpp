#include "common/ReadOnlyMapping.h"

#include "common/Error.h"

namespace vantrel {

ReadOnlyMapping MapReadOnly(HANDLE file, const MappingFailures& failures) {
    ReadOnlyMapping mapped;
    mapped.mapping.reset(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapped.mapping)
        throw Error(failures.cannotMap);
    mapped.view.reset(MapViewOfFile(mapped.mapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (!mapped.view)
        throw Error(failures.cannotView);
    return mapped;
}

}  // namespace vantrel
