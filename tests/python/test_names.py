"""MetricLearner's parameter names (scikit-learn's, with the earlier ones as
warning aliases, and tol's change of meaning) and its verbose lines."""

import io
import re
import warnings

import numpy as np
import pytest
from sklearn.base import clone

import kelvara
from kelvara import _estimator
from conftest import load_data

# A quick fit of Iris whose options the cases below vary.
QUICK = dict(gamma=1.0, standardize=True, count=300, random_state=3)


def fit(**options):
    X, y = load_data("iris")
    return kelvara.MetricLearner(**dict(QUICK, **options)).fit(X, y)


def fit_warning_of(options, category=FutureWarning):
    """The model and the texts of the warnings of `category` its fit gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model = fit(**options)
    return model, [str(w.message) for w in caught if issubclass(w.category, category)]


def same_model(a, b):
    return (np.array_equal(a.B_, b.B_) and a.n_iter_ == b.n_iter_
            and a.B_.shape == b.B_.shape)


# ---- The names ----

@pytest.mark.parametrize("alias, new, value", [
    ("max_iters", "max_iter", 3000.0),
    ("rank", "n_components", 3.0),
    # thresh is tol the threshold, which tol is beside factor_tol.
    ("thresh", "tol", 0.05),
])
def test_an_alias_warns_naming_its_new_name_and_fits_as_it(alias, new, value):
    extra = {"factor_tol": None} if new == "tol" else {}
    by_alias, said = fit_warning_of({alias: value})
    assert len(said) == 1 and f"{alias} is now called {new}" in said[0]
    assert f"write {new}={value!r}{', factor_tol=None' if new == 'tol' else '.'}" in said[0]
    by_name, quiet = fit_warning_of(dict({new: value}, **extra))
    assert quiet == []
    assert same_model(by_alias, by_name)
    assert by_alias.options_[new] == value == by_name.options_[new]
    assert alias not in by_alias.options_
    # Equal values of both are taken (with the warning), different ones refused.
    both, _ = fit_warning_of(dict({alias: value, new: value}, **extra))
    assert same_model(both, by_name)
    with pytest.raises(kelvara.KelvaraError) as refused, pytest.warns(FutureWarning):
        fit(**dict({alias: value, new: value * 2}, **extra))
    assert refused.value.identifier == "kelvara:badOption"
    assert str(refused.value).startswith(f"MetricLearner: {alias}=")
    assert f"give only {new}" in str(refused.value)


def test_options_use_the_new_names_only():
    model, said = fit_warning_of({})
    assert said == []
    for new in ("tol", "max_iter", "n_components", "factor_tol"):
        assert new in model.options_
    for old in ("thresh", "max_iters", "rank"):
        assert old not in model.options_
    assert model.options_["tol"] == 1e-2 and model.options_["factor_tol"] is None


# tol's transition: (given, the threshold used, the factor's tolerance used,
# whether it warns that tol will be the threshold, the fit it equals).
TOL_CASES = [
    ("tol alone: the factor's tolerance, as before", {"tol": 0.5}, 1e-2, 0.5, True,
     {"factor_tol": 0.5}),
    ("tol beside factor_tol=None: the threshold", {"tol": 0.05, "factor_tol": None}, 0.05, None,
     False, {"thresh": 0.05}),
    ("tol beside a factor_tol: each its own", {"tol": 0.05, "factor_tol": 0.5}, 0.05, 0.5, False,
     {"thresh": 0.05, "factor_tol": 0.5}),
    ("factor_tol alone", {"factor_tol": 0.5}, 1e-2, 0.5, False, {"tol": 0.5}),
    ("tol alone and thresh: both old meanings", {"tol": 0.5, "thresh": 0.05}, 0.05, 0.5, True,
     {"tol": 0.05, "factor_tol": 0.5}),
    ("factor_tol 'auto' is not given", {"tol": 0.5, "factor_tol": "auto"}, 1e-2, 0.5, True,
     {"factor_tol": 0.5}),
]


@pytest.mark.parametrize("given, thresh, factor_tol, warns, same_as",
                         [case[1:] for case in TOL_CASES], ids=[case[0] for case in TOL_CASES])
def test_tol_never_changes_meaning_silently(given, thresh, factor_tol, warns, same_as):
    model, said = fit_warning_of(given)
    transition = [text for text in said if "taken as the factor's tolerance" in text]
    assert bool(transition) == warns
    if warns:
        assert "factor_tol=0.5" in transition[0] and "next release" in transition[0]
    assert model.options_["tol"] == thresh
    assert model.options_["factor_tol"] == factor_tol
    other, _ = fit_warning_of(same_as)
    assert same_model(model, other)
    # A factor tolerance of 0.5 leaves a smaller factor than the default.
    assert (model.B_.shape[0] < 4) == (factor_tol == 0.5)


@pytest.mark.parametrize("given, message", [
    ({"tol": -1}, "tol must be a finite number, 0 or more"),  # the factor's, as before
    ({"thresh": np.nan}, "thresh must be a number, not NaN"),
    ({"max_iters": 1.5}, "max_iters must be a whole number"),
    ({"rank": 0}, "rank must be a positive whole number"),
])
def test_a_bad_value_is_refused_by_the_name_it_was_given_by(given, message):
    with pytest.raises(kelvara.KelvaraError) as refused:
        fit_warning_of(given)
    assert refused.value.identifier == "kelvara:badOption"
    assert str(refused.value).startswith(f"MetricLearner: {message}")


@pytest.mark.parametrize("params", [
    {"max_iters": 5000}, {"rank": 2}, {"thresh": 0.01}, {"tol": 0.1},
    {"tol": 0.1, "factor_tol": None}, {"max_iter": 5000, "max_iters": 5000},
])
def test_get_params_set_params_and_clone_keep_what_is_given(params):
    model = kelvara.MetricLearner(**params)
    got = model.get_params()
    assert {k: got[k] for k in params} == params
    for name in ("thresh", "max_iters", "rank"):
        if name not in params:
            assert got[name] == "deprecated"
    assert clone(model).get_params() == got
    again = kelvara.MetricLearner().set_params(**params)
    assert again.get_params() == got


# ---- The verbose lines ----

def verbose_lines(capsys, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvara.NotConvergedWarning)
        model = fit(verbose=1, **options)
    return model, capsys.readouterr().out.splitlines()


@pytest.mark.parametrize("options, stages", [
    ({}, ["from the data: max_iter 9,000,000 projections, in", "features standardised", "factor of rank 4", "300 pairs, bounds",
          "projections reached tol 0.01", "150 points mapped into 4 dimensions and the linear map"]),
    ({"gamma": "auto", "standardize": "auto", "count": None, "kernel": "rbf", "n_components": 20},
     ["from the data: gamma", "features", "factor of rank 20", "1,000 pairs",
      "projections reached tol", "150 points mapped into 20 dimensions, in"]),
])
def test_a_short_fit_says_one_line_per_stage_with_its_time(capsys, options, stages):
    _, lines = verbose_lines(capsys, **options)
    assert len(lines) == len(stages)
    for line, stage in zip(lines, stages):
        assert line.startswith("MetricLearner: ") and stage in line, line
        assert re.search(r", in (<1 ms|\d+ ms|\d+(\.\d)? s)$", line), line
    assert not any("itml" in line for line in lines)


def test_a_run_stopped_by_its_limit_says_so_and_not_converged(capsys):
    model, lines = verbose_lines(capsys, max_iter=10)
    assert not model.converged_
    assert not any("converged" in line for line in lines)
    (stop,) = [line for line in lines if "projections" in line]
    assert re.fullmatch(r"MetricLearner: projections stopped at the iteration limit \(max_iter "
                        r"10, reached at a sweep's end\) with conv [0-9.]+ still above tol "
                        r"0.01: 300 projections \(1 sweep\), in .*", stop), stop


def test_verbose_2_keeps_every_module_line_beside_the_stages(capsys):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvara.NotConvergedWarning)
        fit(verbose=2, max_iter=10)
    lines = capsys.readouterr().out.splitlines()
    assert any(line.startswith("itml converged to tol: ") for line in lines)
    assert any(line.startswith("total time taken in C++ =  ") for line in lines)
    assert any("projections stopped at the iteration limit" in line for line in lines)


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


@pytest.mark.parametrize("decided, said", [
    ({"gamma": 1.0, "learnt": True}, "gamma 1 (inner validation)"),
    ({"gamma": 0.1, "learnt": False, "discriminant": False},
     "the starting metric kept (inner validation)"),
    ({"gamma": 0.1, "learnt": False, "discriminant": True},
     "the within-class discriminant metric kept (inner validation)"),
])
def test_the_defaults_line_says_what_the_inner_validation_kept(decided, said):
    out = io.StringIO()
    lines = _estimator._VerboseLines({"tol": 1e-2, "max_iter": 1e6}, out=out, clock=Clock())
    lines("defaults", 0.5, decided)
    assert f"MetricLearner: from the data: {said}, in " in out.getvalue()


def run_progress(conv_at, limit, seconds=21.0, step=0.5, speed=1e5):
    """The lines _VerboseLines shows for a run told of a module progress
    line every `step` seconds, conv_at(t) at time t, `speed` projections a
    second, on a clock of the test's own."""
    clock, out = Clock(), io.StringIO()
    lines = _estimator._VerboseLines({"tol": 1e-3, "max_iter": limit}, out=out, clock=clock)
    lines("defaults", 0.0, {})
    lines("pairs", 0.0, {"count": 1000, "bounds": (1.0, 2.0)})
    out.truncate(0), out.seek(0)
    t = step
    while t <= seconds:
        clock.now = t
        lines("progress", f"itml iter: {int(t * speed)} of 2147483647, "
                          f"conv = {conv_at(t):.12f}\n")
        t += step
    return out.getvalue().splitlines()


@pytest.mark.parametrize("conv_at, limit, left", [
    # conv = 0.1 / t meets 1e-3 at t = 100: at 5 s, 95 s left; at 20 s, 80 s.
    (lambda t: 0.1 / t, 3e7, ["about 95 s left at this pace", "about 90 s left at this pace",
                              "about 85 s left at this pace", "about 80 s left at this pace"]),
    # The same pace, but the limit (3e6 projections, 30 s) comes first.
    (lambda t: 0.1 / t, 3e6, ["at most 25 s left (the iteration limit)",
                              "at most 20 s left (the iteration limit)",
                              "at most 15 s left (the iteration limit)",
                              "at most 10 s left (the iteration limit)"]),
    # conv not falling, no limit: no estimate rather than a guess.
    (lambda t: 0.5, float("inf"), ["no estimate of the time left yet"] * 4),
])
def test_the_projections_progress_is_a_line_every_5_seconds_with_the_time_left(
        conv_at, limit, left):
    lines = run_progress(conv_at, limit)
    assert len(lines) == 4
    for k, (line, expected) in enumerate(zip(lines, left)):
        seconds = 5 * (k + 1)
        assert line.startswith(f"MetricLearner: projections: {seconds * 100000:,} after "
                               f"{seconds:.0f}")
        assert line.endswith(expected), line
        assert not re.search(r" of [\d,]+", line)  # the cap is no estimate
