// The per-user download cache of photo packs: one file per pack, named by
// its digest, with a partial file beside it that a later run resumes.
#pragma once

#include <string>

#include "setup/download/PackFile.h"
#include "setup/download/PhotoPacks.h"

namespace vantrel {

// The verified pack in the cache folder (the user's default cache when it is
// empty), downloaded first when it is not there yet. The result keeps the
// pack open when it was found verified in the cache; a finished download is
// closed, to be opened and hashed again.
ChosenPack FetchIntoCache(const PhotoPackEntry& entry, const std::wstring& cacheFolder);

}  // namespace vantrel
