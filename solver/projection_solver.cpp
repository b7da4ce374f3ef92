#include "solver/projection_solver.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "kernels/exact_ops.h"
#include "kernels/rank_one_update.h"
#include "solver/progress_text.h"

namespace kelvara {

namespace {

constexpr std::int64_t kMinProgressPeriod = 25000;

double sumOfSquares(const double* x, std::int64_t count) {
    return exact::dot(x, x, count);
}

// The sweep's total step and the two norms of the duals it is measured against.
struct SweepChange {
    double total;
    double norm;
};

bool sumUnrepresentable(double sum, const double* x, std::int64_t count) {
    if (sum >= std::numeric_limits<double>::min() && sum <= std::numeric_limits<double>::max())
        return false;
    if (sum != sum) return false;
    if (sum == 0.0) {
        for (std::int64_t j = 0; j < count; ++j)
            if (x[j] != 0.0) return true;
        return false;
    }
    return true;
}

// Largest |x| over both arrays; Inf when any element is not finite.
double largestMagnitude(const double* a, const double* b, std::int64_t count) {
    double largest = 0.0;
    for (std::int64_t j = 0; j < count; ++j) {
        const double x = std::fmax(std::fabs(a[j]), std::fabs(b[j]));
        if (!(x <= std::numeric_limits<double>::max())) return HUGE_VAL;
        if (x > largest) largest = x;
    }
    return largest;
}

// The same sums about a power of two of the largest dual. Power-of-two scaling
// is exact, so the ratio total/norm has the bits it would have in units where
// the plain sums fit, whatever the units of the data made the duals.
SweepChange scaledSweepChange(const double* lambdaOld, const double* lambda, std::int64_t count,
                              int exponent) {
    double total = 0.0, sOld = 0.0, sNew = 0.0;
    for (std::int64_t j = 0; j < count; ++j) {
        const double o = std::ldexp(lambdaOld[j], -exponent);
        const double l = std::ldexp(lambda[j], -exponent);
        sOld = exact::add(sOld, exact::mul(o, o));
        sNew = exact::add(sNew, exact::mul(l, l));
        total = total + std::fabs(o - l);
    }
    return {total, std::sqrt(sOld) + std::sqrt(sNew)};
}

// The change of the duals over the last sweep, and their norms. Where a sum of
// squares (or the total) overflows or underflows while the duals are finite and
// not all zero, the sums are taken about the largest dual's power of two;
// everywhere else they are the plain sums.
SweepChange sweepChange(const double* lambdaOld, const double* lambda, std::int64_t count) {
    const double sOld = sumOfSquares(lambdaOld, count);
    const double sNew = sumOfSquares(lambda, count);
    SweepChange plain{0.0, std::sqrt(sOld) + std::sqrt(sNew)};
    for (std::int64_t j = 0; j < count; ++j)
        plain.total = plain.total + std::fabs(lambdaOld[j] - lambda[j]);
    const bool totalOverflowed = std::isinf(plain.total) && !std::isinf(sOld) && !std::isinf(sNew);
    if (!sumUnrepresentable(sOld, lambdaOld, count) && !sumUnrepresentable(sNew, lambda, count) &&
        !totalOverflowed)
        return plain;
    const double largest = largestMagnitude(lambdaOld, lambda, count);
    if (largest == 0.0 || !(largest <= std::numeric_limits<double>::max())) return plain;
    int exponent = 0;
    std::frexp(largest, &exponent);
    return scaledSweepChange(lambdaOld, lambda, count, exponent);
}

// Projections between two interrupt polls: about 2^16 / r² of them, which is
// some 2^17 operations, so the poll costs nothing beside them and a pending
// interrupt is seen within well under a millisecond of work.
std::int64_t interruptPollPeriod(std::int32_t r) {
    const std::int64_t squared = static_cast<std::int64_t>(r) * r;
    return squared >= 65536 || squared <= 0 ? 1 : 65536 / squared;
}

void setIdentity(double* B, std::int32_t r) {
    const std::int64_t n = r;
    if (n <= 0) return;
    std::memset(B, 0, static_cast<std::size_t>(n * n) * sizeof(double));
    for (std::int64_t k = 0; k < n; ++k) B[k + k * n] = 1.0;
}

}  // namespace

ProjectionResult runProjections(ConstraintTable table, const double* G, std::int32_t n,
                                std::int32_t r, SolverParameters params, ProgressSink& sink,
                                double* B, double* bhat, WorkingStorage& storage) {
    const std::int32_t c = table.rows;
    const std::int64_t rows = c;
    const double* pointA = table.data;
    const double* pointB = table.data + rows;
    const double* direction = table.data + 2 * rows;
    const double* bound = table.data + 3 * rows;

    setIdentity(B, r);
    double conv = 0.0;      // shown as 0 if the run stops before it is first computed
    std::int64_t iter = 0;  // 64 bits: maxIters near the 32-bit limit must not overflow it
    ProjectionResult result{0, 0, std::nan(""), false, StopReason::noChange};
    if (c <= 0) {
        printStopMessage(sink, conv, iter);
        return result;
    }
    std::memcpy(bhat, bound, static_cast<std::size_t>(rows) * sizeof(double));

    WorkingArray lambdaArray(storage, static_cast<std::size_t>(rows));
    WorkingArray lambdaOldArray(storage, static_cast<std::size_t>(rows));
    const std::size_t rank = r > 0 ? static_cast<std::size_t>(r) : 0;
    // B is worked on in the layout the kernels stream through fastest, and handed
    // back column-major once the run ends.
    WorkingArray factorArray(
        storage, static_cast<std::size_t>(projectionFactorSize(r) + kProjectionFactorSlack));
    WorkingArray vArray(storage, rank);
    WorkingArray wArray(storage, rank);
    WorkingArray wNextArray(storage, rank);
    WorkingArray aArray(storage, rank + 1);
    WorkingArray hArray(storage, rank);
    double* lambda = lambdaArray.data();
    double* lambdaOld = lambdaOldArray.data();
    double* factor = alignProjectionFactor(factorArray.data());
    double* v = vArray.data();
    double* w = wArray.data();
    double* wNext = wNextArray.data();
    setProjectionFactorIdentity(factor, r);

    const double gamma = params.gamma;
    const double gamma1 = gamma + 1.0;
    const std::int64_t period = rows > kMinProgressPeriod ? rows : kMinProgressPeriod;
    const std::int64_t pollPeriod = interruptPollPeriod(r);
    std::int64_t untilPoll = pollPeriod;
    const std::int64_t stride = n;
    auto difference = [&](std::int32_t constraint, double* out) {
        const std::int64_t k1 = static_cast<std::int32_t>(pointA[constraint] - 1.0);
        const std::int64_t k2 = static_cast<std::int32_t>(pointB[constraint] - 1.0);
        for (std::int64_t k = 0; k < r; ++k) out[k] = G[k1 + k * stride] - G[k2 + k * stride];
    };

    // Whether the working copy is tame (kernels/rank_one_update.h), once asked,
    // until an update changes it: a projection whose update changes no bit (a
    // met constraint whose dual is zero) then only forms the next w.
    bool tameKnown = false;
    bool tame = false;
    auto leavesFactor = [&](double coef) {
        if (!updateLeavesTameFactor(coef, w, r)) return false;
        if (!tameKnown) tame = projectionFactorIsTame(factor, r), tameKnown = true;
        return tame;
    };

    std::int32_t i = 0;
    // w = Bᵀ·v of each projection is computed by the update before it, in the
    // same pass over B (the next constraint is known: table order, G fixed);
    // only the first one is computed on its own.
    difference(0, v);
    projectionFactorProduct(factor, r, v, w);
    for (;;) {
        // One projection of constraint i; w holds Bᵀ·v for it.
        const double delta = static_cast<double>(static_cast<std::int32_t>(direction[i]));
        const double p = exact::dot(w, w, r);
        const double cand = (1.0 / p - 1.0 / bhat[i]) * ((delta * gamma) / gamma1);
        const double alpha = lambda[i] > cand ? cand : lambda[i];
        lambdaOld[i] = lambda[i];
        const double beta = delta * alpha;
        bhat[i] = (bhat[i] * gamma) / ((beta * bhat[i]) + gamma);
        lambda[i] = lambda[i] - alpha;
        const double coef = beta / (1.0 - beta * p);
        const std::int32_t next = (i + 1 == c) ? 0 : i + 1;
        difference(next, v);
        if (leavesFactor(coef)) {
            projectionFactorProduct(factor, r, v, wNext);
        } else {
            updateProjectionFactor(coef, w, factor, r, v, wNext, aArray.data(), hArray.data());
            tameKnown = false;
        }
        std::swap(w, wNext);

        if (i == c - 1) {
            const SweepChange change = sweepChange(lambdaOld, lambda, rows);
            if (change.norm == 0.0) break;
            conv = change.total / change.norm;
            result.convComputed = true;
            if (params.thresh > conv) {
                result.stoppedBy = StopReason::threshold;
                break;
            }
            if (iter >= params.maxIters) {
                result.stoppedBy = StopReason::iterationLimit;
                break;
            }
        }
        ++iter;
        i = next;
        if (--untilPoll == 0) {
            untilPoll = pollPeriod;
            sink.poll();
        }
        if (iter % period == 0) {
            printProgressLine(sink, iter, params.maxIters, conv);
            sink.refresh();
        }
    }
    copyProjectionFactorOut(factor, r, B);
    printStopMessage(sink, conv, iter);
    // Every stop is at a sweep end, after iter + 1 projections.
    result.projections = iter + 1;
    result.sweeps = result.projections / rows;
    if (result.convComputed) result.conv = conv;
    return result;
}

std::int32_t iterationLimit(double value) {
    // Compared before converting, so no out-of-range conversion ever happens.
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(value);
}

const char* stopReasonName(StopReason reason) {
    switch (reason) {
        case StopReason::threshold:
            return "threshold";
        case StopReason::noChange:
            return "noChange";
        case StopReason::iterationLimit:
            return "iterationLimit";
    }
    return "iterationLimit";
}

}  // namespace kelvara
