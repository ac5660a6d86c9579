"""The disc-set script against game.toml files, read back with tomllib."""
import os
import subprocess
import sys
import tempfile
import tomllib
import unittest

SCRIPT = os.environ["KESTROVAN_UPDATE_DISC_SET"]


class UpdateDiscSet(unittest.TestCase):
    def run_script(self, text, *discs):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "game.toml")
            with open(path, "w") as f:
                f.write(text)
            rc = subprocess.run([sys.executable, SCRIPT, "--game-toml", path, *discs]).returncode
            with open(path) as f:
                return rc, f.read()

    def test_the_game_section_gets_the_set(self):
        cases = [
            ("replaces an array over several lines",
             '# top\n[game]\nname = "x"\ndiscs = [ # old\n  "a.cue",\n  "b.cue"]\nid = "y"\n[other]\ndiscs = ["keep"]\n'),
            ("adds one", '[game]\nname = "x"\n\n[other]\nk = 1\n'),
            ("adds the section", 'k = 1\n'),
        ]
        discs = ["d1.cue", 'odd "name" \\ $(x).cue']
        for name, text in cases:
            with self.subTest(name):
                rc, out = self.run_script(text, *discs)
                self.assertEqual(rc, 0)
                data = tomllib.loads(out)
                self.assertEqual(data["game"]["discs"], discs)
                if "other" in data and "discs" in data["other"]:
                    self.assertEqual(data["other"]["discs"], ["keep"])
                if name.startswith("replaces"):
                    self.assertEqual(data["game"]["id"], "y")

    def test_failures(self):
        self.assertEqual(self.run_script('[game]\n', "")[0], 1)
        self.assertEqual(subprocess.run([sys.executable, SCRIPT, "--game-toml", "/nonexistent/game.toml", "a"],
                                        stderr=subprocess.DEVNULL).returncode, 1)


if __name__ == "__main__":
    unittest.main()
