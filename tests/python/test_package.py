"""The package as a Python user meets it: its public names, where its warnings
point, and `import kelvara` without scikit-learn."""

import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import kelvara
from conftest import load_data, random_problem

X, Y = load_data("iris")


def test_dir_lists_every_public_name():
    listed = dir(kelvara)
    for name in kelvara.__all__:
        assert name in listed
        assert getattr(kelvara, name) is not None


def test_learn_works_without_scikit_learn_and_the_estimator_says_what_it_needs():
    # None in sys.modules makes `import sklearn` fail as on a machine without it.
    script = (
        "import sys; sys.modules['sklearn'] = None\n"
        "import kelvara, numpy as np\n"
        "assert 'MetricLearner' in dir(kelvara)\n"
        "G = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])\n"
        "C = np.array([[0, 3, 1, 0.5], [1, 2, -1, 4.0]])\n"
        "print(kelvara.learn(C, G, 1e-3, 1.0, 1e5, display='off')[3]['stopped_by'])\n"
        "try:\n"
        "    kelvara.MetricLearner\n"
        "except ImportError as missing:\n"
        "    print(missing)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=os.environ, timeout=120)
    assert done.returncode == 0, done.stderr
    stopped, refusal = done.stdout.splitlines()
    assert stopped == "threshold"
    assert "kelvara.MetricLearner needs scikit-learn" in refusal


def fitted():
    return kelvara.MetricLearner(gamma=1.0, standardize=True).fit(X, Y)


def ignored_constraint():
    C, G = random_problem()
    return np.vstack([C, [0, 1, 0.5, 1.0]]), G


def non_finite_factor():
    C, G = random_problem()
    return C, np.vstack([G, G[:1] * np.inf])


NOT_CONVERGING = dict(max_iter=10, gamma=1.0, standardize=True)
# 569 points under a narrow rbf kernel: the default rank's cap of 400 columns
# leaves much of its trace (a short run: its projections are of rank 400).
DROPPING_TRACE = dict(kernel="rbf", sigma=0.3, gamma=1.0, standardize=True, count=50,
                      max_iter=2000)
WIDE, WIDE_Y = load_data("cancer")
# Features so small that the learnt metric's entries pass double's range.
TINY = X * 1e-160
# Points so large that their images overflow.
HUGE = X * 1e307

# What fit and fit_transform warn of: the category, the options, the points
# and their labels.
FIT_WARNINGS = {
    "not converged": (kelvara.NotConvergedWarning, NOT_CONVERGING, X, Y),
    "dropped trace": (kelvara.DroppedTraceWarning, DROPPING_TRACE, WIDE, WIDE_Y),
    "dropped trace after gamma 'auto''s inner fits": (
        kelvara.DroppedTraceWarning, dict(DROPPING_TRACE, gamma="auto"), WIDE, WIDE_Y),
    "no metric_": (kelvara.KelvaraWarning, dict(gamma=1.0, standardize=True), TINY, Y),
}


def fitting(method, options, points, labels):
    return lambda: getattr(kelvara.MetricLearner(**options), method)(points, labels)


# Each call on one line: the warning must name that line of this file.
WARNING_CASES = {
    **{f"{what}, {method}": (category, fitting(method, options, points, labels))
       for what, (category, options, points, labels) in FIT_WARNINGS.items()
       for method in ("fit", "fit_transform")},
    "non-finite images, transform": (
        kelvara.NonFiniteWarning,
        lambda model=fitted(): model.transform(HUGE)),
    "ignored constraint, learn": (
        kelvara.IgnoredConstraintWarning,
        lambda args=ignored_constraint(): kelvara.learn(*args, 1e-3, 1.0, 1e5, display="off")),
    "non-finite result, learn": (
        kelvara.NonFiniteWarning,
        lambda args=non_finite_factor(): kelvara.learn(*args, 1e-3, 1.0, 1e5, display="off")),
}


@pytest.mark.parametrize("category, call", WARNING_CASES.values(), ids=WARNING_CASES.keys())
def test_warnings_point_at_the_callers_line(category, call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    ours = [w for w in caught if issubclass(w.category, kelvara.KelvaraWarning)]
    assert any(w.category is category for w in ours), [str(w.message) for w in caught]
    line = call.__code__.co_firstlineno
    assert {(w.filename, w.lineno) for w in ours} == {(__file__, line)}
