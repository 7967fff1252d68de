#include "common/DigestChecks.h"

namespace vantrel {

DigestChecks::DigestChecks() : pool_(HashingThreads()) {}

void DigestChecks::Add(Digest digest, Judge judge) {
    Check& check = checks_.emplace_back();
    check.judge = std::move(judge);
    check.queued = true;
    check.job = pool_.Submit([&check, digest = std::move(digest)] { check.digest = digest(); });
}

void DigestChecks::AddKnown(std::string digest, Judge judge) {
    Check& check = checks_.emplace_back();
    check.digest = std::move(digest);
    check.judge = std::move(judge);
}

void DigestChecks::Settle() {
    while (settled_ < checks_.size()) {
        Check& check = checks_[settled_++];
        if (check.queued)
            pool_.Wait(check.job);
        check.judge(check.digest);
    }
}

}  // namespace vantrel
