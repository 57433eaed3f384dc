#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the expected decodings of RFC 2047 header lines and quoted-printable
# lines, as Python's email.header and quopri give them, next to this script.
# Each line: input bytes in hex, a tab, the expected UTF-8 text in hex or "-"
# for no text. Run again after changing the cases.
import codecs
import os
import quopri
from email.header import decode_header

HERE = os.path.dirname(os.path.abspath(__file__))

HEADER_CASES = [
    b"=?iso-8859-1?q?caf=E9?=",
    b"=?ISO-8859-1?Q?J=F6rg_M=FCller?=",
    b"=?utf-8?b?Y2Fmw6k=?=",
    b"=?UTF-8?B?0J/RgNC40LLQtdGC?=",
    b"=?utf-8?q?a?= =?utf-8?q?b?=",
    b"=?utf-8?q?a?=\r\n\t=?utf-8?q?b?=",
    b"=?utf-8?q?a?=   =?utf-8?b?Yg==?=",
    b"=?utf-8?q?a?= x",
    b"Re: =?utf-8?q?caf=C3=A9?= ok",
    b"[1/3] =?utf-8?q?=E2=82=AC_price?= - file.rar",
    b"=?x-unknown?q?abc?=",
    b"=?x-unknown?q?ab=E9?=",
    b"plain subject without words",
    b"=?utf-8?q?a_b?=",
    b"=?utf-8?Q?x=3Dy?=",
    b"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=",
    b"=?utf-8?b?OTk5OTk5?=",
    b"=?windows-1252?q?=80_5?=",
    b"=?koi8-r?b?8NLJ18XU?=",
    b"=?iso-2022-jp?b?GyRCJDMkcyRLJEEkTxsoQg==?=",
    b"=?shift_jis?b?grGC8YLJgr+Czg==?=",
    b"=?iso-8859-15?q?=A4uro?=",
    b"=?utf-8?q?=F0=9F=98=80?=",
]


def expected_header(raw):
    parts = decode_header(raw.decode("latin-1"))
    if all(charset is None for _, charset in parts):
        return None
    text = ""
    for data, charset in parts:
        if isinstance(data, str):
            data = data.encode("latin-1")
        name = charset or "us-ascii"
        try:
            codecs.lookup(name)
        except LookupError:
            name = "us-ascii"  # an unknown charset reads as ASCII
        try:
            text += data.decode(name)
        except UnicodeDecodeError:
            return None
    return text


QP_CASES = [
    b"plain text",
    b"caf=E9 au lait",
    b"soft break=",
    b"equals at end=3D",
    b"=3D=3D",
    b"two=20spaces",
    b"short escape =4",
    b"trailing =",
    b"=C3=A9t=C3=A9",
    b"tab=09inside",
    b"a=",
    b"=",
    b"=E2=82=AC=",
]


def write(name, rows):
    with open(os.path.join(HERE, name), "w") as f:
        for raw, text in rows:
            f.write(raw.hex() + "\t" + ("-" if text is None else text.encode("utf-8").hex()) + "\n")


write("rfc2047_cases.tsv", [(c, expected_header(c)) for c in HEADER_CASES])
write("quoted_printable_cases.tsv", [(c, quopri.decodestring(c + b"\n").decode("latin-1")) for c in QP_CASES])
