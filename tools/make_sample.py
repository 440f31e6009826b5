#!/usr/bin/env python3
"""Generates data/Vardel.csv, the bundled sample pair list.

The objects are cities of the time-zone database (Debian package tzdata, file
/usr/share/zoneinfo/zone1970.tab, public domain), with their Russian names where a
city has a well-known one. Each ordered pair of objects is one line: country, name
and ID of the first object, country, name and ID of the second, the unit, and the
great-circle distance in kilometres with three decimals and a decimal comma, as a
Cyrillic Windows machine writes it. The file is Windows-1251 with CR LF line ends.

Usage: tools/make_sample.py [ZONE_TAB] [OUT]
"""
import math
import sys

ZONE_TAB = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/zoneinfo/zone1970.tab"
OUT = sys.argv[2] if len(sys.argv) > 2 else "data/Vardel.csv"
COUNT = 150
EARTH_RADIUS_KM = 6371.0088  # mean radius (IUGG)

RUSSIAN = {
    "Moscow": "Москва", "Kaliningrad": "Калининград", "Samara": "Самара", "Volgograd": "Волгоград",
    "Saratov": "Саратов", "Ulyanovsk": "Ульяновск", "Astrakhan": "Астрахань", "Kirov": "Киров",
    "Yekaterinburg": "Екатеринбург", "Omsk": "Омск", "Novosibirsk": "Новосибирск", "Barnaul": "Барнаул",
    "Tomsk": "Томск", "Novokuznetsk": "Новокузнецк", "Krasnoyarsk": "Красноярск", "Irkutsk": "Иркутск",
    "Chita": "Чита", "Yakutsk": "Якутск", "Khandyga": "Хандыга", "Vladivostok": "Владивосток",
    "Ust-Nera": "Усть-Нера", "Magadan": "Магадан", "Sakhalin": "Южно-Сахалинск", "Srednekolymsk": "Среднеколымск",
    "Kamchatka": "Петропавловск-Камчатский", "Anadyr": "Анадырь", "Minsk": "Минск", "Kyiv": "Киев",
    "Kiev": "Киев", "Simferopol": "Симферополь", "Chisinau": "Кишинёв", "Riga": "Рига", "Vilnius": "Вильнюс",
    "Tallinn": "Таллин", "Helsinki": "Хельсинки", "Warsaw": "Варшава", "Berlin": "Берлин", "Paris": "Париж",
    "London": "Лондон", "Rome": "Рим", "Madrid": "Мадрид", "Lisbon": "Лиссабон", "Vienna": "Вена",
    "Prague": "Прага", "Budapest": "Будапешт", "Bucharest": "Бухарест", "Sofia": "София", "Athens": "Афины",
    "Istanbul": "Стамбул", "Belgrade": "Белград", "Zurich": "Цюрих", "Brussels": "Брюссель",
    "Amsterdam": "Амстердам", "Stockholm": "Стокгольм", "Oslo": "Осло", "Copenhagen": "Копенгаген",
    "Dublin": "Дублин", "Tbilisi": "Тбилиси", "Yerevan": "Ереван", "Baku": "Баку", "Almaty": "Алматы",
    "Tashkent": "Ташкент", "Samarkand": "Самарканд", "Bishkek": "Бишкек", "Dushanbe": "Душанбе",
    "Ashgabat": "Ашхабад", "Aqtobe": "Актобе", "Aqtau": "Актау", "Atyrau": "Атырау", "Oral": "Уральск",
    "Qyzylorda": "Кызылорда", "Qostanay": "Костанай", "Ulaanbaatar": "Улан-Батор", "Hovd": "Ховд",
    "Shanghai": "Шанхай", "Tokyo": "Токио", "Seoul": "Сеул", "Pyongyang": "Пхеньян", "Hong Kong": "Гонконг",
    "Tehran": "Тегеран", "Baghdad": "Багдад", "Riyadh": "Эр-Рияд", "Dubai": "Дубай", "Karachi": "Карачи",
    "Kolkata": "Калькутта", "Kathmandu": "Катманду", "Dhaka": "Дакка", "Bangkok": "Бангкок",
    "Jakarta": "Джакарта", "Manila": "Манила", "Singapore": "Сингапур", "Cairo": "Каир", "Lagos": "Лагос",
    "Nairobi": "Найроби", "Johannesburg": "Йоханнесбург", "Algiers": "Алжир", "Tunis": "Тунис",
    "Casablanca": "Касабланка", "New York": "Нью-Йорк", "Chicago": "Чикаго", "Denver": "Денвер",
    "Los Angeles": "Лос-Анджелес", "Toronto": "Торонто", "Vancouver": "Ванкувер", "Mexico City": "Мехико",
    "Havana": "Гавана", "Bogota": "Богота", "Lima": "Лима", "Santiago": "Сантьяго", "Sao Paulo": "Сан-Паулу",
    "Buenos Aires": "Буэнос-Айрес", "Caracas": "Каракас", "Sydney": "Сидней", "Melbourne": "Мельбурн",
    "Perth": "Перт", "Auckland": "Окленд", "Honolulu": "Гонолулу", "Anchorage": "Анкоридж",
    "Jerusalem": "Иерусалим", "Beirut": "Бейрут", "Damascus": "Дамаск", "Amman": "Амман", "Kabul": "Кабул",
    "Colombo": "Коломбо", "Yangon": "Янгон", "Taipei": "Тайбэй", "Urumqi": "Урумчи", "Reykjavik": "Рейкьявик",
    "Gibraltar": "Гибралтар", "Andorra": "Андорра", "Monaco": "Монако", "Malta": "Мальта",
}


def dms(text, degree_digits):
    """tzdata's ±DDMM[SS] / ±DDDMM[SS] coordinate as decimal degrees."""
    sign = -1.0 if text[0] == "-" else 1.0
    digits = text[1:]
    deg = int(digits[:degree_digits])
    minutes = int(digits[degree_digits:degree_digits + 2])
    seconds = int(digits[degree_digits + 2:] or 0)
    return sign * (deg + minutes / 60.0 + seconds / 3600.0)


def parse_zones(path):
    zones = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            codes, coords, tz = line.rstrip("\n").split("\t")[:3]
            split = max(coords.rfind("+"), coords.rfind("-"))
            lat_text, lon_text = coords[:split], coords[split:]
            lat = dms(lat_text, 2)
            lon = dms(lon_text, 3)
            city = tz.split("/")[-1].replace("_", " ")
            zones.append((codes.split(",")[0], city, lat, lon, tz))
    return zones


def pick(zones):
    """Every city with a Russian name, then the rest in a fixed spread, up to COUNT."""
    named = [z for z in zones if z[1] in RUSSIAN]
    others = [z for z in zones if z[1] not in RUSSIAN]
    chosen = named[:COUNT]
    step = max(1, len(others) // max(1, COUNT - len(chosen)))
    chosen += others[::step][: COUNT - len(chosen)]
    return sorted(chosen, key=lambda z: z[4])


def distance_km(a, b):
    lat1, lon1, lat2, lon2 = map(math.radians, (a[2], a[3], b[2], b[3]))
    h = math.sin((lat2 - lat1) / 2) ** 2 + math.cos(lat1) * math.cos(lat2) * math.sin((lon2 - lon1) / 2) ** 2
    return 2 * EARTH_RADIUS_KM * math.asin(min(1.0, math.sqrt(h)))


def main():
    objects = pick(parse_zones(ZONE_TAB))
    ids = [str(10000 + 37 * i) for i in range(len(objects))]
    names = [RUSSIAN.get(o[1], o[1]) for o in objects]
    with open(OUT, "w", encoding="cp1251", newline="\r\n") as out:
        for i, a in enumerate(objects):
            for j, b in enumerate(objects):
                d = f"{distance_km(a, b):.3f}".replace(".", ",")
                out.write(f"{a[0]};{names[i]};{ids[i]};{b[0]};{names[j]};{ids[j]};км;{d}\n")
    print(f"{OUT}: {len(objects)} objects, {len(objects) ** 2} pairs")


if __name__ == "__main__":
    main()
