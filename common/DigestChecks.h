// Digests of many files worked out on a few threads and judged on the
// caller's thread in the order they were asked for, so that the first file
// that fails in that order is the one reported, as if they had been hashed
// one after the other.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "common/WorkPool.h"

namespace vantrel {

class DigestChecks {
  public:
    DigestChecks();

    using Digest = std::function<std::string()>;
    using Judge = std::function<void(const std::string& digest)>;
    // digest runs on a pool thread (it must not touch state that is not its
    // own); judge runs on the caller's thread during Settle and throws to
    // refuse the digest.
    void Add(Digest digest, Judge judge);
    // A digest already known is judged in its turn like the others.
    void AddKnown(std::string digest, Judge judge);
    // Judges everything added so far, in order; the first failure of a digest
    // or of its judge is thrown. Call it before any later check of the
    // caller's may fail, so that an earlier file's failure still comes first.
    void Settle();

  private:
    struct Check {
        std::string digest;
        Judge judge;
        bool queued = false;
        std::size_t job = 0;
    };
    std::deque<Check> checks_;  // elements stay where they are while the jobs fill them
    std::size_t settled_ = 0;
    // Last, so that its threads have stopped before the checks they fill go.
    WorkPool pool_;
};

}  // namespace vantrel
