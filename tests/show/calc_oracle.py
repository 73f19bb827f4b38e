"""Reference values for the formula calculator's function library.

Reads one formula per line (arguments given as numbers), writes one line per
formula: the value as float.hex(). The functions follow their written
definitions, on top of the math module.
"""
import math
import re
import sys

PI = 3.141592653589793


def arctan2(y, x):
    if x == 0 and y == 0:
        return 0.0
    return math.atan2(y, x)


def sqrt(x):
    return math.sqrt(x) if x >= 0 else math.nan if not math.isnan(x) else x


def arcsin(x):
    return arctan2(x, sqrt((1 - x) * (1 + x)))


def arccos(x):
    if x == -1:
        return PI
    if x == 1:
        return 0.0
    return arctan2(sqrt((1 - x) * (1 + x)), x)


def hypot(x, y):
    a, b = abs(x), abs(y)
    if a < b:
        a, b = b, a
    if a == 0 and b == 0:
        return 0.0
    r = b / a if not (math.isinf(a) and math.isinf(b)) else math.nan
    return a * sqrt(1 + r * r)


def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def power(base, exponent):
    if exponent == 0:
        return 1.0
    if base == 0 and exponent > 0:
        return 0.0
    if not math.isinf(exponent) and not math.isnan(exponent) and math.trunc(exponent) == exponent \
            and abs(exponent) <= 2147483647:
        n = int(abs(exponent))
        b = div(1.0, base) if exponent < 0 else base
        result = 1.0
        while n:
            if n & 1:
                result = mul(result, b)
            n >>= 1
            if n:
                b = mul(b, b)
        return result
    if math.isnan(base) or math.isnan(exponent) or base < 0:
        return math.nan
    lg = -math.inf if base == 0 else (math.inf if math.isinf(base) else math.log(base))
    p = mul(exponent, lg)
    if math.isnan(p):
        return math.nan
    if p == math.inf:
        return math.inf
    if p == -math.inf:
        return 0.0
    try:
        return math.exp(p)
    except OverflowError:
        return math.inf


def mul(a, b):
    try:
        return a * b
    except OverflowError:
        return math.inf


def trunc64(x):
    if math.isnan(x) or not (-2.0 ** 63 <= x < 2.0 ** 63):
        return -2 ** 63
    return math.trunc(x)


def frac(x):
    if math.isnan(x):
        return x
    if abs(x) >= 2.0 ** 52:
        return 0.0
    return x - math.trunc(x)


def round64(x):
    if math.isnan(x) or not (-2.0 ** 63 <= x < 2.0 ** 63):
        return float(-2 ** 63)
    return float(round(x))  # Python rounds halves to the even neighbour


def ceil32(x):
    t = trunc64(x)
    if frac(x) > 0:
        t += 1
    t &= 0xFFFFFFFF
    if t >= 2 ** 31:
        t -= 2 ** 32
    return float(t)


def nan_safe(fn):
    def wrapped(x):
        if math.isnan(x):
            return x
        if math.isinf(x):
            return math.nan
        return fn(x)
    return wrapped


def tan(x):
    return div(nan_safe(math.sin)(x), nan_safe(math.cos)(x))


def cotan(x):
    return div(nan_safe(math.cos)(x), nan_safe(math.sin)(x))


NAMES = {
    "Pi": PI,
    "Sin": nan_safe(math.sin),
    "Cos": nan_safe(math.cos),
    "Tan": tan,
    "Cotan": cotan,
    "ArcSin": arcsin,
    "ArcCos": arccos,
    "ArcTan": math.atan,
    "ArcTan2": arctan2,
    "Hypot": hypot,
    "Sqrt": sqrt,
    "Power": power,
    "Pow": power,
    "Sqr": lambda x: mul(x, x),
    "Abs": abs,
    "Frac": frac,
    "Round": round64,
    "Trunc": lambda x: float(trunc64(x)),
    "Ceil": ceil32,
    "Lerp": lambda a, b, t: mul(b - a, t) + a,
    "Min": lambda a, b: a if b > a else b,
    "Max": lambda a, b: a if b < a else b,
}

NUMBER = re.compile(r"(?<![A-Za-z_.0-9])(\d+(\.\d*)?([eE][+-]?\d+)?)")


def evaluate(formula):
    text = NUMBER.sub(lambda m: 'float("%s")' % m.group(1), formula)
    return float(eval(text, {"__builtins__": {"float": float}}, NAMES))


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as out:
        for line in src:
            line = line.rstrip("\n")
            if not line:
                continue
            out.write(evaluate(line).hex() + "\n")


if __name__ == "__main__":
    main()
