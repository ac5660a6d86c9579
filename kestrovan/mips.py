"""The R3000A instruction set as the tool's translators read it: one decoder for the BIOS, a game's
executable and RAM-code shards (standard library only).

A word decodes to its fields and a (kind, name) pair. Kinds: "alu" (registers, HI/LO and COP0
moves, RFE), "load", "store", "branch", "j", "jal", "jr", "jalr", "syscall", "break", "ext" (the
GTE's words and SWL/SWR, which only a game's code carries) and "invalid". Code that must not carry
the extensions (the BIOS family) decodes with gte=False, and they come out "invalid" under the names
its logs and listings give them.
"""

SPECIAL = {0: "sll", 2: "srl", 3: "sra", 4: "sllv", 6: "srlv", 7: "srav", 8: "jr", 9: "jalr", 12: "syscall",
           13: "break", 16: "mfhi", 17: "mthi", 18: "mflo", 19: "mtlo", 24: "mult", 25: "multu", 26: "div",
           27: "divu", 32: "add", 33: "addu", 34: "sub", 35: "subu", 36: "and", 37: "or", 38: "xor", 39: "nor",
           42: "slt", 43: "sltu"}
IMMEDIATE = {8: "addi", 9: "addiu", 10: "slti", 11: "sltiu", 12: "andi", 13: "ori", 14: "xori", 15: "lui"}
LOADS = {0x20: "lb", 0x21: "lh", 0x22: "lwl", 0x23: "lw", 0x24: "lbu", 0x25: "lhu", 0x26: "lwr"}
STORES = {0x28: "sb", 0x29: "sh", 0x2B: "sw"}
BRANCHES = {4: "beq", 5: "bne", 6: "blez", 7: "bgtz"}
REGIMM = {0: "bltz", 1: "bgez", 16: "bltzal", 17: "bgezal"}
COP2_MOVES = {0: "mfc2", 2: "cfc2", 4: "mtc2", 6: "ctc2"}
EXTENSIONS = {0x32: "lwc2", 0x3A: "swc2", 0x2A: "swl", 0x2E: "swr"}


class Insn:
    __slots__ = ("word", "addr", "op", "rs", "rt", "rd", "sa", "funct", "imm", "simm", "index", "kind", "name")

    def __init__(self, word, addr=None, gte=False):
        self.word = word
        self.addr = addr
        self.op = word >> 26
        self.rs = (word >> 21) & 31
        self.rt = (word >> 16) & 31
        self.rd = (word >> 11) & 31
        self.sa = (word >> 6) & 31
        self.funct = word & 63
        self.imm = word & 0xFFFF
        self.simm = self.imm - 0x10000 if self.imm & 0x8000 else self.imm
        self.index = word & 0x03FFFFFF
        self.kind, self.name = classify(self, gte)


def classify(i, gte):
    if gte:
        if i.op == 0x12:
            if i.word & (1 << 25):
                return "ext", "cop2"
            if i.rs in COP2_MOVES:
                return "ext", COP2_MOVES[i.rs]
        if i.op in EXTENSIONS:
            return "ext", EXTENSIONS[i.op]
    if i.op == 0:
        name = SPECIAL.get(i.funct)
        if name is None:
            return "invalid", "special%02x" % i.funct
        if name in ("jr", "jalr", "syscall", "break"):
            return name, name
        return "alu", name
    if i.op == 1:
        name = REGIMM.get(i.rt)
        return ("branch", name) if name else ("invalid", "regimm%02x" % i.rt)
    if i.op in (2, 3):
        return ("j", "j") if i.op == 2 else ("jal", "jal")
    if i.op in BRANCHES:
        return "branch", BRANCHES[i.op]
    if i.op in IMMEDIATE:
        return "alu", IMMEDIATE[i.op]
    if i.op == 0x10:
        if i.rs == 0:
            return "alu", "mfc0"
        if i.rs == 4:
            return "alu", "mtc0"
        if i.rs == 16 and i.funct == 16:
            return "alu", "rfe"
        return "invalid", "cop0"
    if i.op in LOADS:
        return "load", LOADS[i.op]
    if i.op in STORES:
        return "store", STORES[i.op]
    if i.op == 0x12 or i.op in (0x32, 0x3A):
        return "invalid", "cop2"
    return "invalid", "op%02x" % i.op


def is_control(i):
    return i.kind in ("branch", "j", "jal", "jr", "jalr")


def always_taken(i):
    return i.kind == "branch" and ((i.name == "beq" and i.rs == i.rt) or (i.name in ("bgez", "blez") and i.rs == 0))


def branch_like(i):
    """Words that other MIPS generations read as branches (branch-likely, BCz): never in a delay
    slot of translated code."""
    return 0x14 <= i.op <= 0x17 or (0x10 <= i.op <= 0x13 and i.rs == 8)


def branch_target(i, runtime):
    """Target of a branch or J/JAL at run-time address runtime."""
    if i.kind == "branch":
        return (runtime + 4 + (i.simm << 2)) & 0xFFFFFFFF
    return ((runtime + 4) & 0xF0000000) | (i.index << 2)


def fields_mask(i):
    """Registers the instruction's fields name, read or written (bit 0 included where a field names
    r0); calls, COP0 moves, RFE, SYSCALL and BREAK name none."""
    n = i.name
    if i.kind in ("j", "jal", "syscall", "break") or n in ("mfc0", "mtc0", "rfe"):
        return 0
    if i.kind == "jr":
        return 1 << i.rs
    if i.kind == "jalr":
        return (1 << i.rs) | (1 << i.rd)
    if i.kind == "branch":
        if n in ("beq", "bne"):
            return (1 << i.rs) | (1 << i.rt)
        return 1 << i.rs
    if i.kind == "load":
        return 1 << i.rs
    if i.kind == "store":
        return (1 << i.rs) | (1 << i.rt)
    if n in ("sll", "srl", "sra"):
        return (1 << i.rt) | (1 << i.rd)
    if n in ("mfhi", "mflo"):
        return 1 << i.rd
    if n in ("mthi", "mtlo"):
        return 1 << i.rs
    if n in ("mult", "multu", "div", "divu"):
        return (1 << i.rs) | (1 << i.rt)
    if n == "lui":
        return 1 << i.rt
    if i.op in IMMEDIATE:
        return (1 << i.rs) | (1 << i.rt)
    return (1 << i.rs) | (1 << i.rt) | (1 << i.rd)


# The interpreter's step roles per opcode: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31.
SPECIAL_ROLES = [6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,
                 4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,
                 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0] + [0] * 16
OP_ROLES = [0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0] + [0] * 16


def roles_mask(i):
    """Registers the interpreter's step names for the word (never r0)."""
    if i.op == 0:
        roles = SPECIAL_ROLES[i.funct]
    else:
        roles = OP_ROLES[i.op]
        if i.op == 1 and (i.rt & 0x1E) == 16:
            roles |= 8
    m = 0
    if roles & 1:
        m |= 1 << i.rs
    if roles & 2:
        m |= 1 << i.rt
    if roles & 4:
        m |= 1 << i.rd
    if roles & 8:
        m |= 1 << 31
    return m & ~1


def writes(i):
    """Registers the instruction writes (r0 left out)."""
    n = i.name
    if i.kind == "ext":
        m = (1 << i.rt) if n in ("mfc2", "cfc2") else 0
    elif i.kind == "load":
        m = 1 << i.rt
    elif i.kind == "jal" or (i.kind == "branch" and n.endswith("al")):
        m = 1 << 31
    elif i.kind == "jalr":
        m = 1 << i.rd
    elif i.kind != "alu" or n in ("mult", "multu", "div", "divu", "mthi", "mtlo", "mtc0", "rfe"):
        m = 0
    elif n == "mfc0" or i.op in IMMEDIATE:
        m = 1 << i.rt
    else:
        m = 1 << i.rd
    return m & ~1


def names(i):
    """Registers the instruction reads or writes (r0 left out)."""
    m = fields_mask(i) | writes(i)
    if i.kind == "store" or i.name == "mtc0":
        m |= 1 << i.rt
    return m & ~1


def hx(v):
    return "0x%08Xu" % (v & 0xFFFFFFFF)
