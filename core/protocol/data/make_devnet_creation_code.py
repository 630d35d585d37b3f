#!/usr/bin/env python3
"""Writes the local devnet's placeholder account creation codes.

The bytes are deterministic and clearly labelled: PUSH1 0, DUP1, REVERT (so a
placeholder can never be deployed by mistake), the ASCII label, then SHA-256
counter-mode filler up to the length the real contracts have. Running this
again reproduces the committed files byte for byte.
"""
import hashlib
import pathlib

HERE = pathlib.Path(__file__).resolve().parent

CODES = [
    ("taloxen_account_creation_code.hex", 11241,
     b"TALOXEN DEVNET PLACEHOLDER: TaloxenAccount creation code v1 (not a deployable contract)"),
    ("taloxen_hash_ladder_account_creation_code.hex", 8535,
     b"TALOXEN DEVNET PLACEHOLDER: TaloxenHashLadderAccount creation code v1 (not a deployable contract)"),
]


def placeholder(label: bytes, length: int) -> bytes:
    out = bytearray(b"\x60\x00\x80\xfd") + label
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(label + counter.to_bytes(4, "big")).digest()
        counter += 1
    return bytes(out[:length])


for name, length, label in CODES:
    data = placeholder(label, length).hex()
    # 64 bytes per line keeps diffs of a replaced file readable.
    lines = [data[i:i + 128] for i in range(0, len(data), 128)]
    (HERE / name).write_text("\n".join(lines) + "\n")
