#include "common/Text.h"
#include "setup/payload/Payload.h"

namespace vantrel {

const PayloadEntry* FindPayloadEntry(std::uint32_t resourceId) {
    for (const PayloadEntry& entry : PayloadCatalogue())
        if (entry.resourceId == resourceId)
            return &entry;
    return nullptr;
}

const PayloadEntry* FindPayloadEntryByName(std::string_view utf8Name) {
    for (const PayloadEntry& entry : PayloadCatalogue())
        if (WideToUtf8(entry.fileName) == utf8Name)
            return &entry;
    return nullptr;
}

}  // namespace vantrel
