"""The executables as files: the report names an address as an offset from the image's start,
and whether it is a statement's can only be read from the image itself. ELF (of 32 or 64 bits,
in either byte order: the cross legs' machines) and PE headers give the base and the code; nm
gives the functions, with their sizes where ELF has them; the disassembly of GNU objdump (of the
file's machine's binutils) gives which call ends just before an address. A stripped program's
functions are read from an unstripped build whose code is byte for byte the same."""
import os
import re
import struct
import subprocess


def elf_machine(path):
    """The machine (e_machine) of an ELF file, None for another file."""
    with open(path, "rb") as file:
        header = file.read(20)
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    return struct.unpack_from(_ELF_ORDER[header[5]] + "H", header, 18)[0]


# An ELF file's byte order (e_ident[EI_DATA]): little-endian (1) or big-endian (2).
_ELF_ORDER = {1: "<", 2: ">"}




def is_windows(program):
    """A Windows executable ("MZ"), which runs under Wine."""
    with open(program, "rb") as executable:
        return executable.read(2) == b"MZ"


class Image:
    """The image of the executable at `path`: machine (e_machine of an ELF file, "PE MACHINE" in
    hex of a PE), base (where the image starts, which the report's addresses count from), code
    ((start, end) of the executable segment or section) and interpreter (the dynamic loader
    that an ELF file names; None when static). The symbols are those of `symbols` where given,
    an unstripped build of the same code (ValueError where it is not); nm and objdump are the
    binutils of the file's machine (where objdump is None, the build machine's, or mingw-w64's
    for a PE)."""

    def __init__(self, path, nm="nm", symbols=None, objdump=None):
        self._read(path)
        if symbols is not None:
            code = self.code, self.code_bytes
            self._read(symbols)
            if (self.code, self.code_bytes) != code:
                raise ValueError("%s has not the code of %s" % (symbols, path))
            path = symbols
        self.path = path
        self.objdump = objdump or ("i686-w64-mingw32-objdump" if is_windows(path) else "objdump")
        self._calls = None
        listing = subprocess.run([nm, "-C", "--defined-only", "-S", path], capture_output=True,
                                 check=True, text=True).stdout
        found = []
        for line in listing.splitlines():
            fields = line.split(" ", 3)
            # "START SIZE TYPE NAME", or "START TYPE NAME" for a symbol without a size.
            if len(fields) == 4 and len(fields[2]) == 1:
                start, size, kind, name = int(fields[0], 16), int(fields[1], 16), *fields[2:]
            elif len(fields) >= 3 and len(fields[1]) == 1:
                start, size, kind, name = int(fields[0], 16), None, fields[1], \
                    " ".join(fields[2:])
            else:
                continue
            if kind in "tT" and not name.startswith("."):
                found.append((start, size, name))
        found.sort(key=lambda function: function[0])
        self.functions = found

    def _read(self, path):
        with open(path, "rb") as file:
            data = file.read()
        self.interpreter = None
        if data[:4] == b"\x7fELF":
            self._read_elf(data)
        elif data[:2] == b"MZ":
            self._read_pe(data)
        else:
            raise ValueError("%s is neither ELF nor PE" % path)

    def _read_elf(self, data):
        # Its class (e_ident[EI_CLASS]: 32 or 64 bits) and byte order give the headers' layout.
        if data[4] not in (1, 2) or data[5] not in _ELF_ORDER:
            raise ValueError("not an ELF file of 32 or 64 bits, little- or big-endian")
        order, wide = _ELF_ORDER[data[5]], data[4] == 2
        self.machine, = struct.unpack_from(order + "H", data, 18)
        phoff, = struct.unpack_from(order + ("Q" if wide else "I"), data, 32 if wide else 28)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 54 if wide else 42)
        # Where the code's segment starts with the file (as on aarch64 and s390x, whose linkers
        # keep the headers with the code), its bytes compare from after the file header, which
        # names the section headers that a strip rewrites.
        header_size, = struct.unpack_from(order + "H", data, 52 if wide else 40)
        self.base = None
        for number in range(phnum):
            at = phoff + number * phentsize
            if wide:
                kind, flags, offset, vaddr, _, filesz, memsz, _ = struct.unpack_from(
                    order + "IIQQQQQQ", data, at)
            else:
                kind, offset, vaddr, _, filesz, memsz, flags, _ = struct.unpack_from(
                    order + "IIIIIIII", data, at)
            if kind == 3:  # PT_INTERP
                self.interpreter = os.fsdecode(data[offset:offset + filesz].rstrip(b"\0"))
            if kind != 1:  # PT_LOAD
                continue
            if self.base is None:
                self.base = vaddr - offset
            if flags & 1:  # PF_X
                self.code = (vaddr, vaddr + memsz)
                self.code_bytes = data[max(offset, header_size):offset + filesz]

    def _read_pe(self, data):
        header, = struct.unpack_from("<I", data, 0x3C)
        if data[header:header + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        self.machine = "PE %04X" % struct.unpack_from("<H", data, header + 4)
        sections, = struct.unpack_from("<H", data, header + 6)
        optional_size, = struct.unpack_from("<H", data, header + 20)
        optional = header + 24
        magic, = struct.unpack_from("<H", data, optional)
        self.base, = (struct.unpack_from("<I", data, optional + 28) if magic == 0x10B
                      else struct.unpack_from("<Q", data, optional + 24))
        for number in range(sections):
            section = optional + optional_size + 40 * number
            size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, section + 8)
            characteristics, = struct.unpack_from("<I", data, section + 36)
            if characteristics & 0x20000000:  # IMAGE_SCN_MEM_EXECUTE
                self.code = (self.base + address, self.base + address + size)
                self.code_bytes = data[raw_offset:raw_offset + min(size, raw_size)]
                break

    def function_at(self, offset):
        """The function whose code holds `offset`, as nm -C names it; None where none does or
        the offset lies outside the code. Without sizes (a PE's) a function ends where the next
        begins."""
        code = self.base + offset
        if not self.code[0] <= code < self.code[1]:
            return None
        holder, holder_start = None, None
        for number, (start, size, name) in enumerate(self.functions):
            if start > code:
                break
            if size is None:
                later = [after for after, _, _ in self.functions[number + 1:] if after > start]
                size = (later[0] if later else self.code[1]) - start
            # The innermost that holds it; of aliases, the first that nm lists.
            if code < start + size and (holder is None or start > holder_start):
                holder, holder_start = name, start
        return holder

    def call_before(self, offset):
        """The function called by the call that ends just before the instruction at `offset`,
        as objdump -C names it: "" after a call through a register, None where the instruction
        before is no call, "no instruction" where none starts at the offset."""
        if self._calls is None:
            direct, indirect = _CALLS[self.machine]
            listing = subprocess.run([self.objdump, "-d", "-C", "--no-show-raw-insn", self.path],
                                     capture_output=True, check=True, text=True).stdout
            self._calls, called = {}, None
            for line in listing.splitlines():
                instruction = re.match(r" *([0-9a-f]+):\t(\S+)\s*(.*)", line)
                if instruction is None:
                    continue
                self._calls[int(instruction.group(1), 16) - self.base] = called
                mnemonic, operands = instruction.group(2, 3)
                # The target follows the register that takes the return address, where the
                # call names one (s390x: "brasl %r14,ADDRESS <NAME>").
                target = re.fullmatch(r"(?:%r\d+,)?[0-9a-f]+ <(.*)>", operands)
                if mnemonic in direct and target:
                    called = target.group(1)
                elif mnemonic in indirect:
                    called = ""
                else:
                    called = None
        return self._calls.get(offset, "no instruction")


# Each machine's calls, direct (to an address that objdump names) and through a register, by
# e_machine or PE machine: the return address is the instruction after either.
_CALLS = {
    3: ({"call"}, {"call"}),  # i386
    62: ({"call"}, {"call"}),  # x86-64
    183: ({"bl"}, {"blr"}),  # aarch64
    22: ({"brasl", "bras"}, {"basr"}),  # s390
    "PE 014C": ({"call"}, {"call"}),  # i386
}


