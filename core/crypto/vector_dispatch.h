#pragma once
// Run-time choice between the portable crypto code and the builds that use
// AVX2/BMI2 (the 4-way Keccak permutation and the ML-DSA-65 build made for
// those instruction sets). Both give the same bytes; the vector code runs only
// where the CPU reports the instructions.

namespace taloxen::crypto {

// True when the CPU has AVX2 and BMI2, TALOXEN_FORCE_PORTABLE_CRYPTO is not
// "1" (both read once per process) and preferPortableCrypto(true) is not in
// effect. Each user also checks that its vector build is part of this binary.
bool vectorCryptoAllowed();

// Benchmarks and tests compare both paths in one process. Allowing vector code
// where the CPU or the environment rules it out keeps the portable path.
void preferPortableCrypto(bool portable);

}  // namespace taloxen::crypto
