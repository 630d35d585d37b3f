#pragma once
// What the review screens show and do for an open dapp request. The screens
// name a request only by its id: everything signed comes from the payload
// stored with the request here, never from what a route carried.
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/dapp/provider.h"

namespace taloxen::dapp {

inline constexpr const char* REQUEST_NO_LONGER_OPEN = "This request is no longer open.";
inline constexpr const char* ACTIVE_ACCOUNT_CHANGED =
    "The request was made for a different account than the one that is now active. Reject it "
    "and let the app ask again.";
inline constexpr const char* WALLET_LOCKED_FOR_SIGNING =
    "Taloxen Wallet is locked. Unlock it and retry the signature request.";

// {open: false} for an id that is not open; otherwise the request, the
// decoded message, warnings, blocking cards and the signing account.
OrderedJson dappSigningReview(std::string_view requestId, const DappWalletContext& context);

// Re-checks that the request is open and made for the active account and
// chain, then signs the stored payload. Answers {outcome: "signed", proof},
// {outcome: "locked"} (the request was rejected with 4100) or
// {outcome: "refused", message} (the request was rejected with the matching
// provider error, or was no longer open). A failure while making the proof
// throws and leaves the request open.
OrderedJson approveDappSignature(std::string_view requestId, const DappWalletContext& context);

// The re-check shared by the approvals: nothing when the request may go on,
// else the provider error the request must be rejected with.
std::optional<ProviderRpcError> approvalRefusal(const DappRequest& request,
                                                const DappWalletContext& context);

}  // namespace taloxen::dapp
