/*
 * Builds the errors a dapp receives: small factories pair a code with a message, toProviderError
 * converts a caught exception to the same type, and toJson renders it as a JSON-RPC error member.
 */
#include "core/dapp/provider_errors.h"

#include "core/chain/http_transport.h"

namespace taloxen::dapp {

OrderedJson ProviderRpcError::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["code"] = code_;
  out["message"] = common::validUtf8(what());
  // Null means there is no data, so the member is left out rather than sent as null.
  if (!data_.is_null()) out["data"] = data_;
  return out;
}

ProviderRpcError invalidParams(const std::string& message) {
  return {ProviderErrorCode::invalidParams, message};
}

ProviderRpcError unauthorized(const std::string& message) {
  return {ProviderErrorCode::unauthorized, message};
}

ProviderRpcError unknownChain(const std::string& chain) {
  return {ProviderErrorCode::unknownChain,
          "Chain " + chain +
              " is not registered in Taloxen Wallet. Add it under Settings → Networks first."};
}

ProviderRpcError unsupportedMethod(const std::string& subject, const std::string& hint) {
  std::string message = "Taloxen Wallet does not support " + subject + ".";
  if (!hint.empty()) message += " " + hint;
  return {ProviderErrorCode::unsupportedMethod, message};
}

ProviderRpcError userRejected(const std::string& message) {
  return {ProviderErrorCode::userRejected, message};
}

ProviderRpcError toProviderError(const std::exception_ptr& error) {
  try {
    // Rethrowing recovers the exception's type, so error must not be null. Clauses are tried in
    // order, which is why the specific types stand above std::exception.
    std::rethrow_exception(error);
  } catch (const ProviderRpcError& providerError) {
    return providerError;
  } catch (const chain::JsonRpcError& rpcError) {
    // The error keeps its own code and data; -32603 is used just when it has no code.
    return {rpcError.code().value_or(ProviderErrorCode::internal), rpcError.what(),
            rpcError.data()};
  } catch (const std::exception& other) {
    std::string message = other.what();
    return {ProviderErrorCode::internal, message.empty() ? "Request failed." : message};
  } catch (...) {
    return {ProviderErrorCode::internal, "Request failed."};
  }
}

}  // namespace taloxen::dapp
