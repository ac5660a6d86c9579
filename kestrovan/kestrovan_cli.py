#!/usr/bin/env python3
"""Kestrovan's build-side tool (standard library only).

Subcommands:
  mkexe ELF -o OUT.exe   write a PS-X EXE from a linked MIPS ELF
"""
import argparse
import struct
import sys

EXE_HEADER_SIZE = 2048
EXE_MAGIC = b"PS-X EXE"
DEFAULT_STACK = 0x801FFFF0


class ToolError(Exception):
    pass


def read_elf(path):
    """Return (entry, loadable segments [(vaddr, bytes, memsz)], symbols {name: value})."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ToolError(f"{path}: not a 32-bit little-endian ELF file")
    (e_type, e_machine, _ver, e_entry, e_phoff, e_shoff, _flags, _ehsize,
     e_phentsize, e_phnum, e_shentsize, e_shnum, _shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", data, 16)
    if e_machine != 8:
        raise ToolError(f"{path}: not a MIPS ELF file (machine {e_machine})")
    segments = []
    for i in range(e_phnum):
        p_type, p_offset, p_vaddr, _paddr, p_filesz, p_memsz, _pflags, _align = struct.unpack_from(
            "<IIIIIIII", data, e_phoff + i * e_phentsize)
        if p_type == 1 and p_memsz:
            segments.append((p_vaddr, data[p_offset:p_offset + p_filesz], p_memsz))
    symbols = {}
    sections = [struct.unpack_from("<IIIIIIIIII", data, e_shoff + i * e_shentsize) for i in range(e_shnum)]
    for sh in sections:
        if sh[1] == 2:  # SHT_SYMTAB
            strtab = sections[sh[6]]
            for off in range(sh[4], sh[4] + sh[5], 16):
                st_name, st_value = struct.unpack_from("<II", data, off)
                end = data.index(b"\0", strtab[4] + st_name)
                symbols[data[strtab[4] + st_name:end].decode("ascii", "replace")] = st_value
    return e_entry, segments, symbols


def build_exe(entry, segments, symbols, stack=DEFAULT_STACK):
    if not segments:
        raise ToolError("no loadable segments")
    start = min(s[0] for s in segments)
    file_end = max(s[0] + len(s[1]) for s in segments)
    payload = bytearray(file_end - start)
    for vaddr, blob, _memsz in segments:
        payload[vaddr - start:vaddr - start + len(blob)] = blob
    payload += b"\0" * (-len(payload) % EXE_HEADER_SIZE)
    if not payload:
        payload = bytearray(EXE_HEADER_SIZE)
    bss_start = symbols.get("__bss_start", 0)
    bss_end = symbols.get("_end", bss_start)
    header = bytearray(EXE_HEADER_SIZE)
    header[0:8] = EXE_MAGIC
    struct.pack_into("<IIIIIIIIII", header, 0x10,
                     entry, symbols.get("_gp", 0), start, len(payload), 0, 0,
                     bss_start, bss_end - bss_start, stack, 0)
    header[0x4C:0x4C + 24] = b"Kestrovan guest program\0"
    return bytes(header) + bytes(payload)


def cmd_mkexe(args):
    entry, segments, symbols = read_elf(args.elf)
    exe = build_exe(entry, segments, symbols, args.stack)
    with open(args.output, "wb") as f:
        f.write(exe)
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(prog="kestrovan_cli.py", description="Kestrovan build tool")
    sub = ap.add_subparsers(dest="command", required=True)
    mk = sub.add_parser("mkexe", help="write a PS-X EXE from a linked MIPS ELF")
    mk.add_argument("elf")
    mk.add_argument("-o", "--output", required=True)
    mk.add_argument("--stack", type=lambda s: int(s, 0), default=DEFAULT_STACK)
    mk.set_defaults(func=cmd_mkexe)
    args = ap.parse_args(argv)
    try:
        return args.func(args)
    except (OSError, ToolError) as e:
        print(f"kestrovan_cli: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
