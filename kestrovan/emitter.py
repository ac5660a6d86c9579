"""What every translation of MIPS words into C writes the same way (standard library only): lines at a
nesting depth, the guest registers a function holds in locals and their write-back, labels, and the
register arithmetic. The compiled-code family (kestrovan_cli.ContractEmitter, for the BIOS and a
game's executable) and native shards (shard_build.ShardEmitter) build on it, each with its own
contract for time, memory and control transfers."""
from mips import hx


class Emitter:
    def __init__(self):
        self.out = []

    def w(self, text, depth=1):
        self.out.append("    " * depth + text)

    @staticmethod
    def reg(r):
        """A register operand: its local, or the constant 0 for r0."""
        return "g%d" % r if r else "0u"

    @staticmethod
    def label(a):
        return "L_%08X" % a

    @staticmethod
    def declare(regs):
        return "uint32_t %s;" % ", ".join("g%d" % r for r in regs)

    @staticmethod
    def write_back(regs):
        return ["cpu->r[%d] = g%d;" % (r, r) for r in regs]

    @staticmethod
    def read_again(regs):
        return ["g%d = cpu->r[%d];" % (r, r) for r in regs]

    @classmethod
    def alu(cls, i, wrap=False):
        """(destination, C expression) of an instruction that only computes a register from
        registers and its immediate, else None. ADD, ADDI and SUB trap on overflow in compiled
        code; with wrap they are the interpreter's, which wraps."""
        R = cls.reg
        rs, rt = R(i.rs), R(i.rt)
        imm_s, imm_u = hx(i.simm), "0x%Xu" % i.imm
        if i.kind != "alu" or (i.name in ("add", "addi", "sub") and not wrap):
            return None
        return {
            "sll": (i.rd, "%s << %d" % (rt, i.sa)),
            "srl": (i.rd, "%s >> %d" % (rt, i.sa)),
            "sra": (i.rd, "(uint32_t)((int32_t)%s >> %d)" % (rt, i.sa)),
            "sllv": (i.rd, "%s << (%s & 31u)" % (rt, rs)),
            "srlv": (i.rd, "%s >> (%s & 31u)" % (rt, rs)),
            "srav": (i.rd, "(uint32_t)((int32_t)%s >> (%s & 31u))" % (rt, rs)),
            "add": (i.rd, "%s + %s" % (rs, rt)),
            "addu": (i.rd, "%s + %s" % (rs, rt)),
            "sub": (i.rd, "%s - %s" % (rs, rt)),
            "subu": (i.rd, "%s - %s" % (rs, rt)),
            "and": (i.rd, "%s & %s" % (rs, rt)),
            "or": (i.rd, "%s | %s" % (rs, rt)),
            "xor": (i.rd, "%s ^ %s" % (rs, rt)),
            "nor": (i.rd, "~(%s | %s)" % (rs, rt)),
            "slt": (i.rd, "(int32_t)%s < (int32_t)%s ? 1u : 0u" % (rs, rt)),
            "sltu": (i.rd, "%s < %s ? 1u : 0u" % (rs, rt)),
            "addi": (i.rt, "%s + %s" % (rs, imm_s)),
            "addiu": (i.rt, "%s + %s" % (rs, imm_s)),
            "slti": (i.rt, "(int32_t)%s < %d ? 1u : 0u" % (rs, i.simm)),
            "sltiu": (i.rt, "%s < %s ? 1u : 0u" % (rs, imm_s)),
            "andi": (i.rt, "%s & %s" % (rs, imm_u)),
            "ori": (i.rt, "%s | %s" % (rs, imm_u)),
            "xori": (i.rt, "%s ^ %s" % (rs, imm_u)),
            "lui": (i.rt, hx(i.imm << 16)),
        }.get(i.name)
