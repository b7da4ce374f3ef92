"""The quality benchmark's Python baselines (tests/quality/python_baselines.py):
NCA's errors on the folds it is given, judged by the toolbox's vote."""

import csv
import os
import sys

import numpy as np
from scipy.io import savemat
from sklearn.neighbors import NeighborhoodComponentsAnalysis
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import kelvara
from conftest import SOURCE_DIR, load_data

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "quality"))
import python_baselines  # noqa: E402


def test_each_fold_and_method_is_measured_on_the_folds_given(tmp_path):
    X, y = load_data("wine")
    # Two folds that are not the halves a shuffle would give: every third
    # point, and the others.
    first = np.arange(y.size) % 3 == 0
    train = np.column_stack([first, ~first]).astype(np.float64)
    given, measured = str(tmp_path / "folds.mat"), str(tmp_path / "errors.csv")
    savemat(given, {"X": X, "y": y[:, None], "train": train})
    python_baselines.main(given, measured)
    with open(measured) as f:
        rows = list(csv.DictReader(f))
    assert [(r["fold"], r["method"]) for r in rows] == [("1", "1"), ("1", "2"), ("2", "1"),
                                                        ("2", "2")]
    for r in rows:
        fold = train[:, int(r["fold"]) - 1] != 0
        steps = [StandardScaler()] if r["method"] == "2" else []
        nca = make_pipeline(*steps, NeighborhoodComponentsAnalysis(random_state=0))
        nca.fit(X[fold], y[fold])
        knn = kelvara.KNeighborsClassifier(n_neighbors=4).fit(nca.transform(X[fold]), y[fold])
        expected = np.mean(knn.predict(nca.transform(X[~fold])) != y[~fold])
        assert float(r["error"]) == expected
        assert float(r["seconds"]) > 0
    # Raw Wine's units mislead NCA; standardised it errs little.
    errors = {r["method"]: float(r["error"]) for r in rows if r["fold"] == "1"}
    assert errors["2"] < 0.1 < errors["1"]
