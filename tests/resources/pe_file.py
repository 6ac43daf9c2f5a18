"""Reads the parts of a PE file (a Windows DLL) that the Iconres checks look at: the headers, the
export and import directories, the resource tree and the version resource.

It reads the file's bytes itself, so the checks need no Windows tool and see exactly what the
loader sees: identifiers, names and languages as they stand in the resource directory.
"""

import struct

EXPORT, IMPORT, RESOURCE = 0, 1, 2


class PeError(Exception):
    pass


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        (self.magic,) = struct.unpack_from("<H", data, opt)
        if self.magic not in (0x10B, 0x20B):
            raise PeError(f"optional header magic {self.magic:#x}")
        (self.entry_point,) = struct.unpack_from("<I", data, opt + 16)
        dirs = opt + (96 if self.magic == 0x10B else 112)
        (count,) = struct.unpack_from("<I", data, dirs - 4)
        self.directories = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(count)]
        self.sections = []
        for i in range(sections):
            at = opt + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            vsize, vaddr, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((name, vaddr, max(vsize, raw_size), raw_pointer, raw_size))

    @property
    def is_dll(self):
        return bool(self.characteristics & 0x2000)

    def offset(self, rva):
        for _, vaddr, size, raw_pointer, raw_size in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= raw_size:
                    raise PeError(f"RVA {rva:#x} lies in uninitialised data")
                return raw_pointer + rva - vaddr
        raise PeError(f"RVA {rva:#x} lies in no section")

    def read(self, rva, size):
        start = self.offset(rva)
        return self.data[start:start + size]

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def section_of(self, rva):
        return next((name for name, vaddr, size, _, _ in self.sections
                     if vaddr <= rva < vaddr + size), None)

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    # -- exports and imports ----------------------------------------------------------------
    def exports(self):
        """(dll name, number of functions, number of names), or None without a directory."""
        rva, size = self.directory(EXPORT)
        if not rva:
            return None
        (_, _, _, _, name, _, functions, names, _, _, _) = struct.unpack(
            "<IIHHIIIIIII", self.read(rva, 40))
        return self.c_string(name), functions, names

    def imported_dlls(self):
        rva, _ = self.directory(IMPORT)
        dlls = []
        while rva:
            lookup, _, _, name, thunks = struct.unpack("<IIIII", self.read(rva, 20))
            if not (lookup or name or thunks):
                break
            dlls.append(self.c_string(name))
            rva += 20
        return dlls

    # -- resources ----------------------------------------------------------------------------
    def resources(self):
        """{type: {name: {language: bytes}}}, with each id an int and each name a str."""
        base, _ = self.directory(RESOURCE)
        if not base:
            return {}

        def label(value):
            if value & 0x80000000:
                at = value & 0x7FFFFFFF
                (length,) = struct.unpack("<H", self.read(base + at, 2))
                return self.read(base + at + 2, 2 * length).decode("utf-16-le")
            return value

        def directory(at, depth):
            named, ids = struct.unpack("<HH", self.read(base + at + 12, 4))
            result = {}
            for i in range(named + ids):
                name, target = struct.unpack("<II", self.read(base + at + 16 + 8 * i, 8))
                key = label(name)
                if key in result:
                    raise PeError(f"resource directory lists {key!r} twice")
                if target & 0x80000000:
                    if depth == 2:
                        raise PeError("resource tree deeper than type, name, language")
                    result[key] = directory(target & 0x7FFFFFFF, depth + 1)
                else:
                    if depth != 2:
                        raise PeError(f"resource data at level {depth}, expected 2")
                    data_rva, size, _, _ = struct.unpack("<IIII", self.read(base + target, 16))
                    result[key] = self.read(data_rva, size)
            return result
        return directory(0, 0)


def version_info(data):
    """Parses a VS_VERSIONINFO resource into (fixed file info as a dict, string tables as
    {block key: {key: value}}, translations as [(language, code page)])."""
    def block(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = data.index(b"\0\0", at + 6)
        while (end - at - 6) % 2:
            end = data.index(b"\0\0", end + 1)
        key = data[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children, child = [], (value_at + value_size + 3) & ~3
        while child < at + length:
            parsed, child_length = block(child)
            children.append(parsed)
            child = (child + child_length + 3) & ~3
        return (key, kind, value, children), length

    (key, _, value, children), _ = block(0)
    if key != "VS_VERSION_INFO":
        raise PeError(f"version resource's key is {key!r}")
    fields = struct.unpack("<13I", value[:52])
    if fields[0] != 0xFEEF04BD:
        raise PeError("version resource without VS_FIXEDFILEINFO signature")
    fixed = {
        "file_version": (fields[2] >> 16, fields[2] & 0xFFFF, fields[3] >> 16, fields[3] & 0xFFFF),
        "product_version": (fields[4] >> 16, fields[4] & 0xFFFF, fields[5] >> 16,
                            fields[5] & 0xFFFF),
        "file_os": fields[8], "file_type": fields[9],
    }
    tables, translations = {}, []
    for child_key, _, _, grandchildren in children:
        if child_key == "StringFileInfo":
            for table_key, _, _, strings in grandchildren:
                tables[table_key] = {k: v.decode("utf-16-le").rstrip("\0")
                                     for k, _, v, _ in strings}
        elif child_key == "VarFileInfo":
            for var_key, _, var_value, _ in grandchildren:
                if var_key == "Translation":
                    translations += [struct.unpack_from("<HH", var_value, i)
                                     for i in range(0, len(var_value), 4)]
    return fixed, tables, translations
