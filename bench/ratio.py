"""Reads Google Benchmark JSON on stdin; prints each "ours" run beside its "base" run as a ratio."""
import json
import sys

data = json.load(sys.stdin)
runs = {b["name"]: b for b in data.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"}
for name, run in runs.items():
    if "/ours" not in name:
        continue
    base = runs.get(name.replace("/ours", "/base"))
    t = run["real_time"]
    copy = runs.get(name.replace("/ours", "/memcpy"))
    line = f"{name:60s} {t:12.1f} {run['time_unit']}"
    if base:
        line += f"  ratio to base {t / base['real_time']:.2f}"
    if copy:
        line += f"  ratio to memcpy {t / copy['real_time']:.2f}"
    print(line)
