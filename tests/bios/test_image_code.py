"""The OpenBIOS code is MIPS I for the R3000A: no COP2, no MIPS II, and every
instruction the recompiler reaches is one it translates."""
import importlib.util
import os
import re
import subprocess
import unittest

ELF = os.environ["KESTROVAN_OPENBIOS_ELF"]
IMAGE = os.environ["KESTROVAN_OPENBIOS_BIN"]
OBJDUMP = os.environ.get("MIPSEL_OBJDUMP") or "mipsel-linux-gnu-objdump"
FORBIDDEN = re.compile(r"^(mfc2|mtc2|cfc2|ctc2|lwc2|swc2|cop2|c2|swl|swr|ll|sc|teq|tne|tge|tgeu|tlt|tltu|"
                       r"teqi|tnei|beql|bnel|blezl|bgtzl|bltzl|bgezl|ldc1|sdc1|lwc1|swc1)$")


class OpenBiosCode(unittest.TestCase):
    def test_functions_use_mips_i_without_cop2(self):
        syms = subprocess.run([OBJDUMP, "-t", ELF], capture_output=True, text=True, check=True).stdout
        ranges = []
        for line in syms.splitlines():
            m = re.match(r"^([0-9a-f]+)\s.*\sF\s+\S+\s+([0-9a-f]+)\s+(\w+)$", line)
            if m:
                lo = int(m.group(1), 16)
                ranges.append((lo, lo + int(m.group(2), 16), m.group(3)))
        self.assertGreater(len(ranges), 40)
        dis = subprocess.run([OBJDUMP, "-d", ELF], capture_output=True, text=True, check=True).stdout
        bad = []
        for line in dis.splitlines():
            m = re.match(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(\S+)", line)
            if m:
                addr = int(m.group(1), 16)
                if any(lo <= addr < hi for lo, hi, _ in ranges) and FORBIDDEN.match(m.group(2)):
                    bad.append(line.strip())
        self.assertEqual(bad, [])

    def test_recompiler_translates_everything_it_reaches(self):
        spec = importlib.util.spec_from_file_location("kestrovan_cli", os.environ["KESTROVAN_CLI"])
        cli = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(cli)
        with open(IMAGE, "rb") as f:
            image = cli.BiosImage(f.read())
        d = cli.Discovery(image, [cli.ROM_IMAGE, cli.ROM_IMAGE + 0x180, cli.SHELL_IMG_LO], lambda m: None)
        d.run()
        self.assertEqual(d.invalid, {})
        names = {image.insn(a).name for a in d.reachable}
        self.assertFalse(names & {"swl", "swr", "cop2"})


if __name__ == "__main__":
    unittest.main()
