// placeholder translation unit for targets whose sources are elsewhere
