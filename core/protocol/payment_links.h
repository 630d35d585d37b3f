#pragma once
// Links that open the wallet from outside (a web page, another program):
// WalletConnect pairing links (wc:) and payment requests (ethereum:, the
// EIP-681 form). The text comes from anyone, so it is bounded and checked
// here before any screen sees it; a link that fails a check opens nothing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/encoding.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::protocol {

// Longer links are refused before they are read (real ones are a few hundred
// characters).
inline constexpr std::size_t kMaxWalletLinkLength = 4096;

enum class WalletLinkKind { WalletConnect, Payment };

struct WalletLink {
  WalletLinkKind kind = WalletLinkKind::Payment;
  std::string uri;  // the link as given (WalletConnect)
  // Payment requests:
  ChainId chainId = 0;
  std::string recipient;                    // checksum address that receives the funds
  std::optional<std::string> tokenAddress;  // ERC-20 contract for the transfer form
  std::optional<BigInt> amount;             // wei, or token base units for a transfer
};

// Whether a chain id is one of the wallet's networks; a link for another chain
// opens nothing.
using KnownChain = std::function<bool(ChainId)>;

// Reads a wc: or ethereum: link. A payment request without "@chainId" is for
// `currentChainId`. Throws common::UserError with the text to show for a link
// that is too long, malformed, for a chain `isKnownChainId` refuses, or asks
// for anything but a payment or an ERC-20 transfer.
WalletLink readWalletLink(std::string_view text, ChainId currentChainId,
                          const KnownChain& isKnownChainId);

// The amount grammar of payment links: optional sign, digits, optional
// fraction, optional exponent ("2.014e18"). The result must be a whole,
// non-negative 256-bit number.
BigInt readLinkAmount(std::string_view text);

}  // namespace taloxen::protocol
