"""A campaign's report.html in headless Chromium: campaign-report, run on a
campaign folder made of two real runs (the replay_runs fixture's), writes a
page that loads without a console error, shows the campaign's picture,
lists every row of runs.csv with its seed linking the run's replay, and
sorts by a column when its heading is clicked.

    /usr/bin/python3 campaign_page_test.py CAMPAIGN_REPORT SCENARIO RUN_DIR... WORK_DIR
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import browser  # noqa: E402

ARGS = sys.argv[1:]


class CampaignPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        drawer, scenario, runs, work = ARGS[0], ARGS[1], ARGS[2:-1], ARGS[-1]
        cls.dir = os.path.join(work, "campaign")
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        # Seeds 7 and 3 are the runs; seed 5 has no folder (no link), and a
        # verdict with markup in it stays text.
        rows = ["seed,verdict,end_mm,trustworthy,note"]
        for seed, run, end in zip((7, 3), runs, (238.5, 12)):
            shutil.copytree(run, os.path.join(cls.dir, "seed-%d" % seed))
            rows.append('%d,completed,%s,yes,"a, b"' % (seed, end))
        rows.append("5,<b>failed</b>,,no,")
        with open(os.path.join(cls.dir, "runs.csv"), "w") as f:
            f.write("\r\n".join(rows) + "\r\n")
        # The picture is drawn from the campaign's verdicts, the table from runs.csv.
        verdicts = [{"seed": 7, "verdict": "completed", "trustworthy": "yes"},
                    {"seed": 3, "verdict": "completed", "trustworthy": "yes"},
                    {"seed": 5, "verdict": "<b>failed</b>", "trustworthy": "no"}]
        with open(os.path.join(cls.dir, "verdicts.json"), "w") as f:
            json.dump({"runs": verdicts}, f)
        done = subprocess.run([drawer, scenario, cls.dir], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        cls.driver = browser()

    def setUp(self):
        # Each test on the page as it opens (unsorted).
        self.driver.get("file://" + os.path.abspath(os.path.join(self.dir, "report.html")))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def column(self, k):
        return [r.find_elements(By.TAG_NAME, "td")[k].text
                for r in self.driver.find_elements(By.CSS_SELECTOR, "#runs tbody tr")]

    def test_loads_with_the_picture_and_no_console_error(self):
        errors = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
        self.assertEqual(errors, [])
        src = self.driver.find_element(By.ID, "picture").get_attribute("src")
        with open(os.path.join(self.dir, "report.png"), "rb") as f:
            self.assertEqual(base64.b64decode(src.split(",", 1)[1]), f.read())

    def test_every_run_is_a_row_and_its_seed_links_its_replay(self):
        self.assertEqual(self.column(0), ["7", "3", "5"])
        self.assertEqual(self.column(1)[2], "<b>failed</b>", "markup from runs.csv went in as markup")
        self.assertEqual(self.column(4)[0], "a, b")
        links = self.driver.find_elements(By.CSS_SELECTOR, "#runs tbody a")
        self.assertEqual([a.text for a in links], ["7", "3"])
        links[1].click()
        deadline = time.time() + 20
        while time.time() < deadline and not self.driver.execute_script("return !!window.replay"):
            time.sleep(0.1)
        self.assertTrue(self.driver.current_url.endswith("seed-3/run.html"))
        self.assertTrue(self.driver.execute_script("return window.replay.duration > 0"))

    def test_a_heading_sorts_by_its_column(self):
        heads = self.driver.find_elements(By.CSS_SELECTOR, "#runs th")
        heads[0].click()
        self.assertEqual(self.column(0), ["3", "5", "7"], "seeds as numbers")
        heads[0].click()
        self.assertEqual(self.column(0), ["7", "5", "3"])
        heads[2].click()
        self.assertEqual(self.column(2), ["12", "238.5", ""], "the empty end last")
        heads[1].click()
        self.assertEqual(self.column(1), ["<b>failed</b>", "completed", "completed"])


if __name__ == "__main__":
    if len(ARGS) < 4:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
