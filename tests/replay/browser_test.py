"""run.html in headless Chromium (Debian's chromium and chromium-driver,
through Debian's python3-selenium): robot-sim's pages of real runs load
without a console error, put the body where the records have it at the
moments that matter, and answer the slider, the events list, play and the
keyboard.

    /usr/bin/python3 browser_test.py PATROL_DIR WALLS_DIR SCREENS_DIR

PATROL_DIR and WALLS_DIR are run folders robot-sim wrote (photos; contacts).
A screenshot of each page at a moment of interest goes to SCREENS_DIR.
"""
import base64
import csv
import math
import os
import sys
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

PATROL, WALLS, SCREENS = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
MB = 1 << 20


def path_rows(run):
    with open(os.path.join(run, "path.csv"), newline="") as f:
        return [[float(v) for v in row] for row in list(csv.reader(f))[1:]]


def event_rows(run):
    with open(os.path.join(run, "events.csv"), newline="") as f:
        return [
            {"t": float(r[0]), "kind": r[1], "detail": r[2], "x": float(r[3]), "y": float(r[4]),
             "h": float(r[5])}
            for r in list(csv.reader(f))[1:]
        ]


def angle(a, b):
    return abs((a - b + 180) % 360 - 180)


def browser():
    options = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1300,1150", "--allow-file-access-from-files"):
        options.add_argument(a)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(60)
    driver.set_script_timeout(30)
    return driver


class Page:
    """The checks every page gets; a subclass names the run folder."""
    folder = None

    @classmethod
    def setUpClass(cls):
        cls.driver = browser()
        cls.driver.get("file://" + os.path.abspath(os.path.join(cls.folder, "run.html")))
        # The script has run once window.replay is there.
        deadline = time.time() + 20
        while time.time() < deadline and not cls.driver.execute_script("return !!window.replay"):
            time.sleep(0.1)
        cls.path = path_rows(cls.folder)
        cls.events = event_rows(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def seek(self, t):
        self.js("window.replay.seek(arguments[0])", t)
        return self.js("return window.replay.pose()")

    def assert_pose(self, pose, x, y, heading, what, mm=3.0):
        self.assertLess(math.hypot(pose["x"] - x, pose["y"] - y), mm,
                        "%s: the body at (%.1f, %.1f), the records (%.1f, %.1f)" %
                        (what, pose["x"], pose["y"], x, y))
        self.assertLess(angle(pose["heading"], heading), 1.0,
                        "%s: heading %.2f, the records %.2f" % (what, pose["heading"], heading))

    def test_loads_without_a_console_error(self):
        self.assertTrue(self.js("return !!window.replay"), "window.replay is not there")
        errors = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
        self.assertEqual(errors, [])
        self.assertTrue(os.path.getsize(os.path.join(self.folder, "run.html")) < 3 * MB)

    def test_duration_is_the_run(self):
        self.assertAlmostEqual(self.js("return window.replay.duration"), self.path[-1][0], delta=0.5)

    def test_the_end_puts_the_body_at_the_last_pose(self):
        end = self.path[-1]
        self.assert_pose(self.seek(self.js("return window.replay.duration")), end[1], end[2], end[3], "the end")

    def test_recorded_poses_along_the_run(self):
        # Sample rows, exactly at their times and half-way to the next one.
        for i in range(1, len(self.path) - 1, max(1, len(self.path) // 40)):
            t, x, y, h = self.path[i]
            self.assert_pose(self.seek(t), x, y, h, "path row at %.3f s" % t, mm=0.2)
            n = self.path[i + 1]
            mid = self.seek((t + n[0]) / 2)
            self.assertLess(math.hypot(mid["x"] - (x + n[1]) / 2, mid["y"] - (y + n[2]) / 2), 1.0)

    def test_photos_where_they_were_taken(self):
        photos = [e for e in self.events if e["kind"] == "photo" and e["detail"].startswith("treasure_")]
        for e in photos:
            self.assert_pose(self.seek(e["t"]), e["x"], e["y"], e["h"], e["detail"])
            src = self.driver.find_element(By.ID, "photo").get_attribute("src")
            self.assertTrue(src.startswith("data:image/jpeg;base64,"), e["detail"] + " not shown")
            with open(os.path.join(self.folder, e["detail"]), "rb") as f:
                self.assertEqual(base64.b64decode(src.split(",", 1)[1]), f.read(),
                                 e["detail"] + ": the page's picture is not the kept one")
            caption = self.driver.find_element(By.ID, "photo-caption").text
            self.assertIn(e["detail"], caption)

    def test_clicking_an_event_moves_the_time_there(self):
        items = self.driver.find_elements(By.CSS_SELECTOR, "#events li")
        self.assertEqual(len(items), len(self.events))
        for k in sorted({0, len(items) // 2, len(items) - 1}):
            self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", items[k])
            items[k].click()
            want = self.events[k]["t"]
            self.assertAlmostEqual(self.js("return window.replay.time()"), want, delta=0.002)
            slider = float(self.driver.find_element(By.ID, "slider").get_attribute("value"))
            self.assertAlmostEqual(slider, want, delta=0.011)
            self.assertIn("now", items[k].get_attribute("class"))

    def test_the_slider_moves_the_time(self):
        slider = self.driver.find_element(By.ID, "slider")
        self.seek(0)
        self.js("const s = document.getElementById('slider'); s.value = arguments[0];"
                "s.dispatchEvent(new Event('input'))", self.path[-1][0] / 2)
        self.assertAlmostEqual(self.js("return window.replay.time()"), self.path[-1][0] / 2, delta=0.02)
        self.assertIn("s of", self.driver.find_element(By.ID, "time").text)
        slider.send_keys("")  # the slider takes the focus without a change

    def test_playing_advances_the_time(self):
        self.seek(1)
        Select(self.driver.find_element(By.ID, "speed")).select_by_value("1")
        self.driver.find_element(By.ID, "play").click()
        time.sleep(1.0)
        at_1x = self.js("return window.replay.time()") - 1
        self.assertTrue(self.js("return window.replay.playing()"))
        Select(self.driver.find_element(By.ID, "speed")).select_by_value("20")
        t0 = self.js("return window.replay.time()")
        time.sleep(0.5)
        at_20x = self.js("return window.replay.time()") - t0
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.SPACE)
        self.assertFalse(self.js("return window.replay.playing()"), "space did not pause")
        self.assertGreater(at_1x, 0.5, "1x advanced %.2f s in 1 s" % at_1x)
        self.assertLess(at_1x, 2.5, "1x advanced %.2f s in 1 s" % at_1x)
        self.assertGreater(at_20x, 4, "20x advanced %.2f s in 0.5 s" % at_20x)
        stopped = self.js("return window.replay.time()")
        time.sleep(0.3)
        self.assertEqual(self.js("return window.replay.time()"), stopped, "paused, the time still runs")

    def test_the_keyboard(self):
        body = self.driver.find_element(By.TAG_NAME, "body")
        self.seek(10)
        body.send_keys(Keys.ARROW_RIGHT)
        self.assertAlmostEqual(self.js("return window.replay.time()"), 11, delta=1e-6)
        body.send_keys(Keys.SHIFT, Keys.ARROW_LEFT)
        self.assertAlmostEqual(self.js("return window.replay.time()"), 1, delta=1e-6)
        body.send_keys(Keys.END)
        self.assertAlmostEqual(self.js("return window.replay.time()"), self.js("return window.replay.duration"))
        body.send_keys(Keys.HOME)
        self.assertEqual(self.js("return window.replay.time()"), 0)

    def test_output_up_to_the_moment(self):
        with open(os.path.join(self.folder, "stdout.txt"), encoding="utf-8", errors="replace") as f:
            lines = [l for l in f.read().split("\n") if l.strip()]
        self.seek(self.js("return window.replay.duration"))
        shown = self.driver.find_element(By.ID, "output").get_attribute("textContent").split("\n")
        self.assertEqual(shown[-1].strip(), lines[-1].strip())
        self.assertLessEqual(len(shown), 40, "more than a screenful")
        self.seek(0)
        early = self.driver.find_element(By.ID, "output").get_attribute("textContent")
        self.assertNotIn(lines[-1].strip(), early.split("\n")[-1:])


class PatrolPage(Page, unittest.TestCase):
    folder = PATROL

    def test_the_estimate_is_drawn_only_where_printed(self):
        # The patrol prints no estimate: the page holds none.
        self.assertEqual(self.js("return JSON.parse(document.getElementById('run-data').textContent).estimate.length"), 0)


class WallsPage(Page, unittest.TestCase):
    folder = WALLS

    def test_a_contact_lights_its_bumper(self):
        contacts = [e for e in self.events if e["kind"] == "contact"]
        self.assertTrue(contacts, "the wall across a leg made no contact")
        e = contacts[0]
        self.assert_pose(self.seek(e["t"] + 0.01), e["x"], e["y"], e["h"], "contact", mm=20)
        self.seek(e["t"] + 0.05)
        bumper = e["detail"].split(" ")[0]
        # The lit bumper is drawn in the contact colour (242, 140, 0) on the course.
        lit = self.js("""
            const c = document.getElementById('course'), g = c.getContext('2d');
            const d = g.getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] === 242 && d[i + 1] === 140 && d[i + 2] === 0) ++n;
            return n;""")
        self.assertGreater(lit, 20, "no lit bumper (%s) drawn" % bumper)
        # The picture for a person: the last contact (after a photo, here).
        os.makedirs(SCREENS, exist_ok=True)
        self.seek(contacts[-1]["t"] + 0.05)
        self.driver.save_screenshot(os.path.join(SCREENS, "walls_contact.png"))
        self.seek(e["t"] + 0.05)
        self.seek(e["t"] + 5)
        unlit = self.js("""
            const c = document.getElementById('course'), g = c.getContext('2d');
            const d = g.getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] === 242 && d[i + 1] === 140 && d[i + 2] === 0) ++n;
            return n;""")
        self.assertLess(unlit, lit, "the bumper stays lit long after the contact")


if __name__ == "__main__":
    if not PATROL:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
